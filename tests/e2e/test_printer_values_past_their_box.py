"""A counter that outgrows its own object's box, well inside the project: a
text box of fixed size, a Code 128 barcode of fixed size, a Code 39 of the
generator whose bars fill its box's height. Every number that fits prints
whole and once (read back from the simulator's rasters; a barcode by zbarimg),
never a label without its barcode; the line holds at the first number that
does not fit, says which field, and the stop gives it back. A digits line
under a code is part of its value: one wider than the bars holds the line."""
import os
import subprocess
import unittest
import xml.etree.ElementTree as ET

from test_printer_cycle import (COUNTER_COLUMNS, END, CycleCase, Simulator, counter_values, project, read_pbm,
                                wait_for)
from test_printer_grown_numbers import columns

# "999" takes 23 columns of the font, "1000" 30: a 24-dot box holds the first only.
TEXT = """  <Object ObjectType="TextObject" ObjectName="Number" x="10" y="0" w="24" h="16" AutoSize="0"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="Counter" UniqeID="VFnum" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="995" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
# Code 128 of "99" is 46 modules, of "100" 68: a 60-dot box holds the first only.
BARCODE = """  <Object ObjectType="BarcodeObject" ObjectName="Code" x="{x}" y="8" w="60" h="80" AutoSize="0"
          Text="" BarcodeID="In:20" Signature="0">
    <VariableFManager VarFManType="Counter" UniqeID="VFbar" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="95" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
# A text showing the barcode's number, read back beside it.
LINKED = """  <Object ObjectType="TextObject" ObjectName="Shown" x="0" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1"
          IsLinked="1" LinkedToObject="Code"/>
"""


# Code 39 of the generator, its line off: the bars fill the 20 dots of the box,
# the digits it draws under them fall below it. "99" is 102 dots long, "100" 128.
CODE39 = """  <Object ObjectType="BarcodeObject" ObjectName="Code" x="{x}" y="8" w="110" h="20" AutoSize="0"
          Text="" BarcodeID="Ex:8" Signature="0" Cmd="zint --output=%O --barcode=8 --height=%h %b --border=%B -d%T">
    <VariableFManager VarFManType="Counter" UniqeID="VFbar" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="96" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
# Code 128 of ten digits at 1 dot a module is 90 dots long; its digits line at
# 24 dots is longer.
WIDE_LINE = """  <Object ObjectType="BarcodeObject" ObjectName="Code" x="{x}" y="8" w="{w}" h="80" AutoSize="{auto}"
          Text="" BarcodeID="In:20" Signature="1" AutoAdjustText="0" FontName="/fonts/Default/FreeSans.ttf"
          FontSize="24" FontSizeY="24">
    <VariableFManager VarFManType="Counter" UniqeID="VFbar" CascadeDir="0" Min_1="0" Max_1="2000000000"
                      StartVal_1="1234567890" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""


def barcode_in(path, folder, zoom=3, symbology="code128"):
    """What zbarimg reads in one raster, its dots drawn `zoom` times as large
    (a copy in `folder`, away from the simulator's records)."""
    w, h, dots = read_pbm(path)
    out_path = os.path.join(folder, "zoomed.pbm")
    row = (w * zoom + 7) // 8
    data = bytearray(row * h * zoom)
    for x, y in dots:
        for dy in range(zoom):
            for dx in range(zoom):
                X, Y = x * zoom + dx, y * zoom + dy
                data[Y * row + X // 8] |= 0x80 >> (X % 8)
    with open(out_path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w * zoom, h * zoom) + bytes(data))
    out = subprocess.run(["zbarimg", "-q", "--raw", "-Sdisable", f"-S{symbology}.enable", out_path],
                         capture_output=True, text=True).stdout
    return out.splitlines()


class ValuesPastTheirBox(CycleCase):
    def held(self):
        return [x["Text"] for x in self.m.messages() if x["ID"] == "E11055"]

    def stored(self, name, field):
        store = os.path.join(self.m.root, "StorageDiskVar", "projects", f"{name}.sav")
        return int(ET.parse(store).getroot().find(field).get("S1"))

    def print_until_held(self, path):
        """Prints until the line holds; the rasters printed, after the stop."""
        sim = Simulator(self.m, "--interval-ms", "20", "--stay")
        self.addCleanup(sim.finish)
        self.addCleanup(sim.proc.terminate)
        self.assertEqual(self.send("CMD=10000"), END)
        # A line that does not hold prints on past the five numbers that fit.
        wait_for(lambda: self.held() or sim.printouts() > 15, timeout=60, what="E11055")
        held_at = sim.printouts()
        self.assertEqual(self.send("CMD=10002"), END)
        rasters = sim.rasters()
        self.assertEqual(len(rasters), held_at)
        self.assertTrue(self.held(), "the line did not hold")
        self.assertIn(path, self.held()[0])
        self.assertNotIn("W1112", self.codes())
        return sim, rasters

    def restart_holds(self, sim, printed):
        """Started again, the line holds at once: nothing more is printed."""
        posted = len(self.held())
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: len(self.held()) > posted, timeout=60, what="E11055 again")
        self.assertEqual(self.send("CMD=10002"), END)
        self.assertEqual(sim.printouts(), printed)

    def test_text_box_holds_at_the_first_number_it_cuts(self):
        self.assertLessEqual(columns("999"), 24)
        self.assertGreater(columns("1000"), 24)
        self.open(project(TEXT), "projects/t.prj")
        sim, rasters = self.print_until_held("projects/t.prj")
        # Every number that fits, whole and once; none cut ("100" and a column).
        self.assertEqual(counter_values(rasters, range(0, 2000)), list(range(995, 1000)))
        self.assertIn('"Number"', self.held()[0])
        self.assertEqual(self.stored("t", "VFnum"), 1000)
        self.restart_holds(sim, len(rasters))
        self.assertEqual(self.stored("t", "VFnum"), 1000)

    def test_barcode_box_holds_at_the_first_number_it_cannot_draw(self):
        x = COUNTER_COLUMNS + 20
        self.open(project(BARCODE.format(x=x), LINKED, width=x + 80, height=96), "projects/b.prj")
        sim, rasters = self.print_until_held("projects/b.prj")
        # Every label carries its barcode, read back whole, once, in order,
        # and the same number in the text beside it.
        self.assertEqual([barcode_in(p, self.m.tmp) for p in rasters], [[str(v)] for v in range(95, 100)])
        self.assertEqual(counter_values(rasters, range(0, 2000)), list(range(95, 100)))
        self.assertIn('"Code"', self.held()[0])
        self.assertEqual(self.stored("b", "VFbar"), 100)
        self.restart_holds(sim, len(rasters))
        self.assertEqual(self.stored("b", "VFbar"), 100)

    def test_generator_bars_that_fill_the_box_print_until_the_number_is_wider(self):
        x = COUNTER_COLUMNS + 20
        self.open(project(CODE39.format(x=x), LINKED, width=x + 140, height=96), "projects/g.prj")
        sim, rasters = self.print_until_held("projects/g.prj")
        self.assertEqual([barcode_in(p, self.m.tmp, symbology="code39") for p in rasters],
                         [[str(v)] for v in range(96, 100)])
        self.assertEqual(counter_values(rasters, range(0, 2000)), list(range(96, 100)))
        # Only the bars, shorter: nothing of the generator's digits below the box.
        for p in rasters:
            _, _, dots = read_pbm(p)
            self.assertEqual(max(y for xx, y in dots if xx >= x), 8 + 20 - 1)
        self.assertIn('"Code"', self.held()[0])
        self.assertEqual(self.stored("g", "VFbar"), 100)

    def test_digits_line_wider_than_its_bars_holds_the_line(self):
        x = COUNTER_COLUMNS + 20
        sim = Simulator(self.m, "--interval-ms", "20", "--stay")
        self.addCleanup(sim.finish)
        self.addCleanup(sim.proc.terminate)
        for name, auto in (("fixed", 0), ("auto", 1)):
            with self.subTest(name):
                path = f"projects/w{name}.prj"
                self.open(project(WIDE_LINE.format(x=x, w=100, auto=auto), width=x + 220, height=96), path)
                posted = len(self.held())
                self.assertEqual(self.send("CMD=10000"), END)
                wait_for(lambda: len(self.held()) > posted or sim.printouts() > 0, timeout=60, what="E11055")
                self.assertEqual(self.send("CMD=10002"), END)
                # Not one label with its digits cut: the first one holds, its number goes back.
                self.assertEqual(sim.printouts(), 0)
                self.assertIn('"Code"', self.held()[-1])
                self.assertIn(path, self.held()[-1])
                self.assertEqual(self.stored(f"w{name}", "VFbar"), 1234567890)
        # Twice as long, the same line fits under the bars: it prints, read back.
        self.open(project(WIDE_LINE.format(x=x, w=200, auto=0), width=x + 220, height=96), "projects/w2.prj")
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: sim.printouts() >= 3, timeout=60, what="3 printouts")
        self.assertEqual(self.send("CMD=10002"), END)
        rasters = sim.rasters()
        self.assertEqual([barcode_in(p, self.m.tmp) for p in rasters],
                         [[str(v)] for v in range(1234567890, 1234567890 + len(rasters))])
        self.assertNotIn("w2.prj", " ".join(self.held()))

if __name__ == "__main__":
    unittest.main()
