"""Print starts and stops from the web, through the real Apache, against a
printer-mode manager and the simulated head: the web's start sends the reset of
object 0 (15050) before the printer's start, and that reset takes over only
what the operator entered in the must-edit form ("MustEdit.tmp"). Without
must-edit values a counter that goes on from its last value goes on across the
starts; with them it starts from the value entered."""
import os
import re
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import set_lock, write_users
from printermanager import PrinterManager, wait_for
from test_printer_cycle import COUNTER_COLUMNS, Simulator, drawn, project as label, read_pbm, trimmed
from tvqgateway import Gateway

SANITIZER_MARKS = ("Sanitizer", "runtime error:")


def counter_project(must_edit):
    """Object 0: a counter from 1 that goes on from its last value."""
    return label(f"""  <Object ObjectType="TextObject" ObjectName="Count" x="0" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1"
          MustEdit="{must_edit}">
    <VariableFManager VarFManType="Counter" UniqeID="VFweb" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="1" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
""")


class WebStartsThroughApache(unittest.TestCase):
    def setUp(self):
        self.m = PrinterManager()
        os.makedirs(self.m.workdir, exist_ok=True)
        os.symlink(self.m.workdir, os.path.join(self.m.root, "tmp", "printer"))
        for name, must_edit in (("plain", 0), ("entered", 1)):
            with open(os.path.join(self.m.root, "projects", f"{name}.prj"), "w") as f:
                f.write(counter_project(must_edit))
        write_users(self.m.root)
        set_lock(self.m.root, "127.0.0.1\nanna\n5")
        self.gw = Gateway(self.m).prepare()
        self.m.start()
        self.addCleanup(self.m.close)
        self.addCleanup(self.m.stop)
        self.gw.start()
        self.addCleanup(self.check_log)
        self.addCleanup(self.gw.stop)
        self.head = Simulator(self.m, "--interval-ms", "10", "--stay")
        self.addCleanup(self.head.finish)
        self.addCleanup(self.head.proc.terminate)
        self.shapes = {}

    def check_log(self):
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)

    def read(self, path):
        box = trimmed({d for d in read_pbm(path)[2] if d[0] < COUNTER_COLUMNS})
        for v in range(0, 2000):
            if v not in self.shapes:
                self.shapes[v] = drawn(str(v))
            if self.shapes[v] == box:
                return v
        return None

    def printed(self):
        """The counter value of each printout so far, in print order."""
        return [self.read(p) for p in self.head.rasters()]

    def web_run(self, labels, force_print):
        """A start from the web, `labels` printouts, a stop from the web; the
        values printed in it."""
        before = self.head.printouts()
        base = self.m.word("MadePrintouts")
        self.assertEqual(self.gw.command(f"CMD=10000 forcePrint={force_print}"), {"Status": "OK"})
        wait_for(lambda: self.m.word("MadePrintouts") >= base + labels, timeout=60, what=f"{labels} printouts",
                 every=0.001)
        self.assertEqual(self.gw.command("CMD=10002"), {"Status": "OK"})
        made = self.m.word("MadePrintouts")
        wait_for(lambda: self.head.printouts() >= before + made - base, what="the printouts recorded")
        values = self.printed()[before:]
        self.assertNotIn(None, values)
        return values

    def open(self, name):
        self.assertEqual(self.m.send("CMD=11010", f"ProjectPath=projects/{name}.prj"), b"__END__\n")

    def stored(self, name):
        store = os.path.join(self.m.root, "StorageDiskVar", "projects", f"{name}.sav")
        return ET.parse(store).getroot().find("VFweb").get("S1")

    def test_without_must_edit_values_the_counter_goes_on(self):
        self.open("plain")
        self.assertFalse(os.path.exists(self.m.work_file("MustEdit.tmp")))
        runs = [self.web_run(labels, force_print) for labels, force_print in ((12, 0), (7, 1), (20, 0))]
        # A first run (no store file) starts from the start value; every start
        # goes on from the stop before it: none printed twice, none skipped.
        every = [v for run in runs for v in run]
        self.assertEqual(every, list(range(1, len(every) + 1)), runs)
        self.assertEqual(self.stored("plain"), str(len(every) + 1))
        self.assertIn("P_VF_RESET: no must-edit values of object 0, the field stays", self.m.log())

    def test_with_must_edit_values_the_counter_starts_from_the_value_entered(self):
        self.open("entered")
        must = self.m.work_file("MustEdit.tmp")
        first = self.web_run(9, 1)
        self.assertEqual(first, list(range(1, len(first) + 1)))
        # The operator's form stands at the start value the operator entered.
        with open(must) as f:
            text = f.read()
        self.assertEqual(len(re.findall(r'StartVal_1="1"', text)), 1, text)
        with open(must, "w") as f:
            f.write(text.replace('StartVal_1="1"', 'StartVal_1="500"'))
        # Without forcePrint the web stops at the must-edit form and starts nothing.
        self.assertEqual(self.gw.command("CMD=10000 forcePrint=0"), {"Status": "MustEdit"})
        second = self.web_run(11, 1)
        self.assertEqual(second, list(range(500, 500 + len(second))))
        self.assertEqual(self.stored("entered"), str(500 + len(second)))


if __name__ == "__main__":
    unittest.main()
