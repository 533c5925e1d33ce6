"""A save under a new name (11020 while printing) killed between its store and
its project file, onto a project that the editor has open. Before the next
start of the printer the editor saves, opens or resets that project, in every
order. The project file is then the one the editor has, so the save is undone:
printed again, the project prints nothing it printed before, and a reset made
meanwhile stands."""
import fcntl
import itertools
import os
import unittest

from projectsaves import ERROR, N_NEXT, SaveOntoN
from tvqmanager import request

STEPS = ("save", "open", "reset")
ORDERS = [order for k in range(1, len(STEPS) + 1) for order in itertools.permutations(STEPS, k)]


class KilledSaveThenEdited(SaveOntoN):
    def test_the_other_managers_save_open_or_reset_never_keep_the_dead_saves_counts(self):
        for run, order in enumerate(ORDERS):
            with self.subTest(order=order):
                self.fresh()
                n_file = self.read(self.path("n"))
                self.ok(self.e, "CMD=1010", "ProjectPath=projects/n.prj")

                reserved = self.kill_save_onto_n()
                self.assertEqual(self.read(self.path("n")), n_file, "the save wrote its project file")
                self.assertEqual(self.stored("n")[0], reserved[0], "the save did not write its store")
                self.assertEqual(len(os.listdir(self.intents)), 1)

                for step in order:
                    if step == "save":
                        self.ok(self.e, "CMD=1020", "ProjectPath=projects/n.prj")
                    elif step == "open":
                        self.ok(self.e, "CMD=1010", "ProjectPath=projects/n.prj")
                    else:  # VFc1 (object 1) back to its start value, as the web side resets it
                        self.ok(self.e, "CMD=1200", "ObjectID=1", "Ctrl=0")
                        self.ok(self.e, "CMD=1505", "ObjectID=1")

                printed = [(c0, c1) for c0, c1, mark in self.print_n(os.path.join(self.m.tmp, f"run{run}"))]
                self.assertEqual(os.listdir(self.intents), [])
                self.assertIn(b'Text="N"', self.read(self.path("n")))
                self.assertGreaterEqual(len(printed), 3)
                self.assertNotIn(None, [v for pair in printed for v in pair], printed)
                first = (N_NEXT[0], 1 if "reset" in order else N_NEXT[1])
                self.assertEqual(printed, [(first[0] + i, first[1] + i) for i in range(len(printed))],
                                 "printed again, or a reset undone")

    def test_a_record_that_cannot_be_settled_stops_the_open_and_the_save(self):
        """The store's lock held by another process past its wait: the editor's
        open and save of "n" answer their error and change nothing; let go, the
        open settles the record and has the project's own counts back."""
        self.fresh()
        n_file = self.read(self.path("n"))
        self.ok(self.e, "CMD=1010", "ProjectPath=projects/n.prj")
        reserved = self.kill_save_onto_n()
        dead = (self.read(self.store("n")), os.listdir(self.intents))
        lock = os.path.join(self.m.root, "tmp", "locks", "StorageDiskVar%2Fprojects%2Fn.sav.lock")
        with open(lock, "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            for command in ("CMD=1020", "CMD=1010"):
                # The answer comes once the lock's wait is over: a generous hang guard.
                answer = self.e.exchange(request(command, "ProjectPath=projects/n.prj"), timeout=120)
                self.assertEqual(answer, ERROR, command)
                self.assertEqual(self.read(self.path("n")), n_file, command)
                self.assertEqual((self.read(self.store("n")), os.listdir(self.intents)), dead, command)
        self.assertEqual(self.stored("n")[0], reserved[0])
        self.ok(self.e, "CMD=1010", "ProjectPath=projects/n.prj")
        self.assertEqual(os.listdir(self.intents), [])
        self.assertEqual(self.stored("n"), N_NEXT)


if __name__ == "__main__":
    unittest.main()
