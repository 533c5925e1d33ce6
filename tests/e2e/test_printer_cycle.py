"""The print cycle and the driver events, driven the way the driver does it: a
word in the status page and a signal to the manager."""
import os
import signal
import time
import unittest

from printermanager import PrinterManager

END = b"__END__\n"
WASTE = ("(W3000) WARNING: Waste bootle is overflown! Please empty this bottle. Next purge might damage "
         "air-pump. Press OK button after empty bootle.")


class Cycle(unittest.TestCase):
    def setUp(self):
        self.m = PrinterManager()
        self.m.start()

    def tearDown(self):
        self.m.stop()
        self.m.close()

    def codes(self):
        return [x["ID"] for x in self.m.messages()]

    def handled(self):
        """Signal work runs before the next request: one exchange waits for it."""
        self.assertEqual(self.m.send("CMD=35000"), END)

    def event(self, code):
        self.m.set_word("PrintError", code)
        self.m.send_signal(signal.SIGUSR2)
        self.handled()

    def open(self, path="projects/a.prj"):
        self.m.copy_template(path)
        self.assertEqual(self.m.send("CMD=11010", f"ProjectPath={path}"), END)

    def test_printout_step(self):
        self.m.set_word("CurrentBuffor", 1)
        self.m.send_signal(signal.SIGUSR1)
        self.handled()
        self.assertEqual((self.m.word("PrintReady0"), self.m.word("PrintReady1")), (0, 0))
        self.open()
        self.assertEqual(self.m.send("CMD=10000"), END)
        for printed in (0, 1, 0):
            self.m.set_word("PrintReady0", 0, 0)
            self.m.set_word("PrintReady1", 0)
            self.m.set_word("CurrentBuffor", printed)
            self.m.send_signal(signal.SIGUSR1)
            self.handled()
            # Double buffering: the buffer just printed is refilled and ready again.
            self.assertEqual(self.m.word("PrintReady0" if printed == 0 else "PrintReady1"), 1)
        self.m.send("CMD=10002")
        self.assertIn("(Printer Manager) Project 'projects/a.prj' printouts count:3", self.m.log())

    def test_event_table(self):
        waste = self.m.work_file("waste_bottle_overflow")
        self.event(6)
        with open(waste) as f:
            self.assertEqual(f.read(), WASTE + "\n")
        with open(waste, "w") as f:
            f.write("kept")
        self.event(6)
        with open(waste) as f:
            self.assertEqual(f.read(), "kept")
        os.remove(waste)
        target = os.path.join(self.m.tmp, "planted")
        os.symlink(target, waste)
        self.event(6)
        self.assertFalse(os.path.exists(target))
        self.assertEqual(self.codes()[-1], "W3000")
        self.assertIn(WASTE, self.m.log())

        # (code, message posted or None, log line or None)
        cases = [
            (16, "W99200", "Parameters too high !!!"),
            (17, "W99023", "(W99023) Ink level is critically low!"),
            (18, "I99200", "Dot size too big - automatically limited"),
            (12010, None, None),
            (1, None, None),
            (7, None, None),
            (9, None, None),
        ]
        for code, message, line in cases:
            with self.subTest(code):
                before = self.codes()
                log = self.m.log()
                self.event(code)
                self.assertEqual(self.codes()[len(before):], [message] if message else [])
                if line:
                    self.assertIn(line, self.m.log()[len(log):])
        self.m.clear_journals()
        self.event(10002)
        self.assertEqual(self.m.journal("control"), ["IPrintStop"])
        self.assertEqual(self.codes()[-1], "E1100")

    def test_printer_requested_start(self):
        # No project, no pre-selection: E1100, no start.
        self.m.clear_journals()
        self.event(10000)
        self.assertEqual(self.codes()[-1], "E1100")
        self.assertEqual(self.m.journal("control"), [])
        # No project, a pre-selection: created, loaded and started.
        self.m.copy_template("projects/a.prj")
        self.m.send("CMD=11012", "ProjectPath=projects/a.prj")
        self.event(10000)
        self.assertEqual(self.m.journal("control")[-1], "PrintStart")
        self.assertEqual(self.m.journal("parameters")[0], "ProjectPath=projects/a.prj")
        # The same project pre-selected: starts without loading.
        loads = self.m.log().count("*** Loading project:")
        self.m.send("CMD=11012", "ProjectPath=projects/a.prj")
        self.m.clear_journals()
        self.event(10000)
        self.assertEqual(self.m.journal("control"), ["PrintStart"])
        self.assertEqual(self.m.log().count("*** Loading project:"), loads)
        # A different one: loaded into the open project and started.
        self.m.copy_template("projects/b.prj")
        self.m.send("CMD=11012", "ProjectPath=projects/b.xml")
        self.m.clear_journals()
        self.event(10000)
        self.assertEqual(self.m.journal("control"), ["PrintStart"])
        self.assertEqual(self.m.journal("parameters")[0], "ProjectPath=projects/b.prj")
        # Missing, unparsable and escaping pre-selections: no start.
        with open(os.path.join(self.m.root, "projects", "bad.prj"), "w") as f:
            f.write("<TVQ_PrinterProject><Obj")
        for path, code in (("projects/none.prj", "E1003"), ("projects/bad.prj", "E1002"),
                           ("../../escape.prj", "E1003")):
            with self.subTest(path):
                self.m.send("CMD=11012", f"ProjectPath={path}")
                self.m.clear_journals()
                self.event(10000)
                self.assertEqual(self.codes()[-1], code)
                self.assertNotIn("PrintStart", self.m.journal("control"))

    def test_ink_check(self):
        for levels, warnings in (([3, 1, 0, 5, 1], 2), ([1, 0], 0)):
            with self.subTest(levels):
                self.tearDown()
                self.setUp()
                for level in levels:
                    self.m.set_word("InkLevel", level)
                    self.m.send_signal(signal.SIGALRM)
                    self.handled()
                self.assertEqual(self.codes().count("W99023"), warnings)

    def test_skipped_printouts_warning(self):
        # A request re-arms the warnings; skipped driver signals are reported once.
        self.m.set_word("PrintError", 5)
        for _ in range(2):
            self.m.send_signal(signal.SIGUSR2)
            time.sleep(0.2)
        self.handled()
        self.assertEqual(self.codes().count("W1112"), 1)
        self.assertIn("No of skipped photodetector event: 1", self.m.log())
        self.event(5)
        self.assertEqual(self.codes().count("W1112"), 2)


if __name__ == "__main__":
    unittest.main()
