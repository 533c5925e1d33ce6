"""The editor has "n" open; the printer, printing "mix", saves it over "n"
(11020), whole or killed once its project file is in place. The editor then
saves, resets and opens "n" in every order that saves. A save of the copy the
editor read before answers its error and changes nothing (another process saved
over the file since); once the editor has opened "n" again, its saves go. Printed
again, "n" prints the label that is in its file and no number twice: never its
own old label with mix's counts."""
import itertools
import os
import unittest

from projectsaves import END, ERROR, SaveOntoN

STEPS = ("save", "reset", "open")
ORDERS = [order for k in range(1, len(STEPS) + 1) for order in itertools.permutations(STEPS, k) if "save" in order]
# The calls looked at for a kill of the save once its project file is in place.
KILL_CALL = "unlinkat"


class EditorStaleSaves(SaveOntoN):
    kill_at = None  # the KILL_CALL at which the save is killed with its project file in place

    def save_onto_n(self, killed, out):
        """The printer prints "mix", saves it as "n" and stops or is killed with the
        project file in place: the values mix printed."""
        sim = self.print_mix(out)
        if killed:
            self.assertIsNone(self.save_killed(KILL_CALL, self.kill_at))
        else:
            self.ok(self.m, "CMD=11020", "ProjectPath=projects/n.prj")
            self.ok(self.m, "CMD=10002")
            self.m.stop()
        sim.printed()
        self.assertIn(b'Text="M"', self.read(self.path("n")))
        return self.printouts(out)

    def find_kill_point(self):
        """The first KILL_CALL of the save at which the project file is in place."""
        if EditorStaleSaves.kill_at is not None:
            return
        for n in range(1, 16):
            self.fresh()
            sim = self.print_mix(os.path.join(self.m.tmp, f"point{n}"))
            answer = self.save_killed(KILL_CALL, n)
            sim.printed()
            self.assertIsNone(answer, f"the save ran to its end before {KILL_CALL}#{n}")
            in_place = b'Text="M"' in self.read(self.path("n"))
            self.m.start()  # the record settled, whatever it was
            self.m.stop()
            if in_place:
                EditorStaleSaves.kill_at = n
                return
        self.fail("the save was never killed with its project file in place")

    def test_the_editors_copy_never_goes_over_the_printers_save(self):
        self.find_kill_point()
        run = 0
        for killed in (False, True):
            for order in ORDERS:
                run += 1
                with self.subTest(killed=killed, order=order):
                    self.fresh()
                    self.ok(self.e, "CMD=1010", "ProjectPath=projects/n.prj")
                    mix = self.save_onto_n(killed, os.path.join(self.m.tmp, f"mix{run}"))
                    self.assertTrue(mix)
                    if killed:
                        self.assertEqual(len(os.listdir(self.intents)), 1, "the save's record is left")

                    opened = False
                    for step in order:
                        if step == "save":
                            before = self.read(self.path("n"))
                            answer = self.e.send("CMD=1020", "ProjectPath=projects/n.prj")
                            self.assertEqual(answer, END if opened else ERROR, order)
                            if not opened:
                                self.assertEqual(self.read(self.path("n")), before, "the stale copy was saved")
                        elif step == "open":
                            self.ok(self.e, "CMD=1010", "ProjectPath=projects/n.prj")
                            opened = True
                        else:  # VFc1 (object 1) back to its start value, as the web side resets it
                            self.ok(self.e, "CMD=1200", "ObjectID=1", "Ctrl=0")
                            self.ok(self.e, "CMD=1505", "ObjectID=1")
                    if not opened:
                        codes = [msg.get("ID") for msg in self.e.messages()]
                        self.assertIn("E10106", codes)

                    printed = self.print_n(os.path.join(self.m.tmp, f"n{run}"))
                    self.assertEqual(os.listdir(self.intents), [])
                    self.assertIn(b'Text="M"', self.read(self.path("n")))
                    self.assertGreaterEqual(len(printed), 3)
                    self.assertNotIn(None, [v for label in printed for v in label], printed)
                    # Mix's label, which is in the file, with its own counts going on.
                    self.assertEqual({mark for _, _, mark in printed}, {"M"})
                    c0 = [v for v, _, _ in printed]
                    c1 = [v for _, v, _ in printed]
                    self.assertGreater(c0[0], max(v for v, _, _ in mix), "printed again")
                    self.assertEqual(c0, list(range(c0[0], c0[0] + len(c0))))
                    if "reset" in order:
                        self.assertEqual(c1, list(range(1, 1 + len(c1))), "the reset undone")
                    else:
                        self.assertGreater(c1[0], max(v for _, v, _ in mix), "printed again")
                        self.assertEqual(c1, list(range(c1[0], c1[0] + len(c1))))


if __name__ == "__main__":
    unittest.main()
