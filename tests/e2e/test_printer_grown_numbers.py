"""A number that grows past the width its project was saved with prints whole:
the editor saves a project whose counter (an AutoSize text) shows a 2-digit
value, so its "min_w" is that text's right edge; the printer prints the counter
on past 99 and, continuing from a stored 998, past 999. A number that grows past
the project's own width is never printed cut: the line holds at it, says which
field, and the stop gives the number back. Every printout is read back from the
simulator's rasters."""
import os
import shutil
import unittest
import xml.etree.ElementTree as ET

from test_printer_cycle import COUNTER, END, CycleCase, Simulator, counter_values, drawn, project, wait_for
from tvqmanager import Manager

PATH = "projects/n.prj"
# Goes on from the store file; with nothing stored it starts at 98.
GROWING = COUNTER.replace('StartVal_1="1"', 'StartVal_1="98"').replace('StartMode_1="2"', 'StartMode_1="3"')
WIDTH = 360  # the project's width, far beyond the counter


def columns(text):
    """Columns the counter's text takes."""
    return max(x for x, _ in drawn(text)) + 1


def saved_by_the_editor(folder):
    """The project as the editor saves it, with the counter showing 98."""
    with Manager() as editor:
        editor.start()
        source = os.path.join(editor.root, PATH)
        os.makedirs(os.path.dirname(source), exist_ok=True)
        with open(source, "w") as f:
            f.write(project(GROWING, width=WIDTH))
        assert editor.send("CMD=1010", f"ProjectPath={PATH}") == END
        assert editor.send("CMD=1020") == END
        target = os.path.join(folder, PATH)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(source, target)
        editor.stop()
        return target


class GrownNumbers(CycleCase):
    def setUp(self):
        super().setUp()
        saved = saved_by_the_editor(self.m.root)
        settings = ET.parse(saved).getroot().find("ProjectSettings")
        self.min_w = int(settings.get("min_w"))
        # Saved at 2 digits: "100" is wider than the saved extent, "98" is not.
        self.assertEqual(int(settings.get("w")), WIDTH)
        self.assertGreaterEqual(self.min_w, columns("98"))
        self.assertLess(self.min_w, columns("100"))
        self.assertEqual(self.send("CMD=11010", f"ProjectPath={PATH}"), END)

    def store_path(self):
        return os.path.join(self.m.root, "StorageDiskVar", "projects", "n.sav")

    def print_run(self, sim, n):
        """Prints at least n labels; the counter values of the run, read from its rasters."""
        begin = sim.printouts()
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: sim.printouts() >= begin + n, timeout=60, what=f"{n} printouts")
        self.assertEqual(self.send("CMD=10002"), END)
        return counter_values(sim.rasters()[begin:], range(0, 2000))

    def stored(self):
        return int(ET.parse(self.store_path()).getroot().find("VFcnt").get("S1"))

    def test_counter_prints_every_digit_past_its_saved_width(self):
        sim = Simulator(self.m, "--interval-ms", "20", "--stay")
        self.addCleanup(sim.finish)
        self.addCleanup(sim.proc.terminate)
        first = self.print_run(sim, 5)
        self.assertEqual(first, list(range(98, 98 + len(first))))
        self.assertEqual(self.stored(), first[-1] + 1)
        # A reservation stored ahead before a power cut, continued from.
        with open(self.store_path(), "w") as f:
            f.write('<?xml version="1.0"?>\n<VF_Stored><VFcnt S1="998"/></VF_Stored>\n')
        second = self.print_run(sim, 5)
        self.assertEqual(second, list(range(998, 998 + len(second))))
        self.assertEqual(self.stored(), second[-1] + 1)


# "999" takes 23 columns of the font, "1000" 30.
NARROW = 24


class NumbersPastTheProject(CycleCase):
    def setUp(self):
        super().setUp()
        self.assertLessEqual(columns("999"), NARROW)
        self.assertGreater(columns("1000"), NARROW)
        self.put("projects/w.prj", project(GROWING, width=NARROW))
        self.store_path = os.path.join(self.m.root, "StorageDiskVar", "projects", "w.sav")
        os.makedirs(os.path.dirname(self.store_path), exist_ok=True)
        with open(self.store_path, "w") as f:
            f.write('<?xml version="1.0"?>\n<VF_Stored><VFcnt S1="990"/></VF_Stored>\n')
        self.assertEqual(self.send("CMD=11010", "ProjectPath=projects/w.prj"), END)

    def stored(self):
        return int(ET.parse(self.store_path).getroot().find("VFcnt").get("S1"))

    def held(self):
        return [x["Text"] for x in self.m.messages() if x["ID"] == "E11055"]

    def test_the_line_holds_at_the_first_number_that_does_not_fit(self):
        sim = Simulator(self.m, "--interval-ms", "20", "--stay")
        self.addCleanup(sim.finish)
        self.addCleanup(sim.proc.terminate)
        self.assertEqual(self.send("CMD=10000"), END)
        # Posted by a trigger that found no label: the line holds (a line that
        # does not hold prints on past the ten numbers that fit).
        wait_for(lambda: self.held() or sim.printouts() > 15, timeout=60, what="E11055")
        held_at = sim.printouts()
        self.assertEqual(self.send("CMD=10002"), END)
        rasters = sim.rasters()
        # Every number that fits, whole, once; nothing cut.
        self.assertEqual(counter_values(rasters, range(0, 2000)), list(range(990, 1000)))
        self.assertEqual(len(rasters), held_at)
        text = self.held()[0]
        self.assertIn('"Counter"', text)
        self.assertIn("projects/w.prj", text)
        self.assertNotIn("W1112", self.codes())
        self.assertEqual(self.stored(), 1000)

        # Started again from there, the line holds at once: nothing is printed.
        posted = len(self.held())
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: len(self.held()) > posted, timeout=60, what="E11055 again")
        self.assertEqual(self.send("CMD=10002"), END)
        self.assertEqual(sim.printouts(), held_at)
        self.assertEqual(self.stored(), 1000)
        self.assertEqual(self.m.log().count("(E11055)"), 2)  # logged once per episode


if __name__ == "__main__":
    unittest.main()
