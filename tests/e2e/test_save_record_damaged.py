"""A save under a new name (11020 while printing "mix", over "n") killed between
its store and its project file leaves its record; the record is then damaged
(garbage, sizes that no longer match its bytes, cut inside an item, emptied).
Whichever manager finds it first, it stays where it is and every open and save
of "n", by either manager, and the editor's reset of its counter, answers its
error (E10107 names the record) and changes nothing, across restarts. Once the user has taken the README's step (the store checked and set
to the project's own counts, the record removed), "n" opens and prints on from
where it was: no number printed twice."""
import os
import random
import re
import unittest

from projectsaves import END, ERROR, N_NEXT, SaveOntoN, cut_inside, store_text


def garbage(text):
    rng = random.Random(len(text))
    return bytes(rng.randrange(256) for _ in text)


def resized(item, by):
    """The record with the size of its first `item` changed by `by`."""
    def damage(text):
        match = re.search(rb"\n" + item + rb" (\d+)\n", text)
        return text[:match.start(1)] + str(int(match.group(1)) + by).encode() + text[match.end(1):]
    return damage


DAMAGE = {
    "garbage": garbage,
    "a size too large": resized(b"after", 40),
    "a size too small": resized(b"before", -7),
    # A record is written whole before it has its name: one cut short was cut by hand.
    "cut inside its after item": cut_inside(b"after"),
    "cut inside its before item": cut_inside(b"before"),
    "emptied": lambda text: b"",
}


class DamagedSaveRecord(SaveOntoN):
    def refused(self, manager, *lines):
        self.assertEqual(manager.send(*lines), ERROR, lines)
        self.assertIn("E10107", [msg.get("ID") for msg in manager.messages()], lines)
        self.assertEqual(self.files(), self.dead, lines)

    def files(self):
        """What the save's files and the record hold, and what else lies beside the record."""
        return (self.read(self.path("n")), self.read(self.store("n")),
                {name: self.read(os.path.join(self.intents, name)) for name in os.listdir(self.intents)})

    def test_every_open_and_save_stops_until_the_record_is_dealt_with(self):
        run = 0
        for damage, damaged in DAMAGE.items():
            for first in ("printer", "editor"):
                run += 1
                with self.subTest(damage=damage, first=first):
                    self.fresh()
                    n_file = self.read(self.path("n"))
                    self.ok(self.e, "CMD=1010", "ProjectPath=projects/n.prj")
                    reserved = self.kill_save_onto_n()
                    self.assertEqual(self.read(self.path("n")), n_file, "the save wrote its project file")
                    self.assertEqual(self.stored("n")[0], reserved[0], "the save did not write its store")
                    (name,) = os.listdir(self.intents)
                    record = os.path.join(self.intents, name)
                    self.write_bytes(record, damaged(self.read(record)))
                    self.dead = self.files()

                    for finder in (first, "editor" if first == "printer" else "printer"):
                        if finder == "printer":
                            self.m.clear_journals()
                            self.m.start()
                            self.refused(self.m, "CMD=11010", "ProjectPath=projects/n.prj")
                            self.ok(self.m, "CMD=11010", "ProjectPath=projects/mix.prj")
                            self.refused(self.m, "CMD=11020", "ProjectPath=projects/n.prj")
                            self.m.stop()
                        else:
                            # "n" still open in the editor: its counter's reset is a store write.
                            self.ok(self.e, "CMD=1200", "ObjectID=0", "Ctrl=0")
                            self.refused(self.e, "CMD=1505", "ObjectID=0")
                            self.refused(self.e, "CMD=1020", "ProjectPath=projects/n.prj")
                            self.refused(self.e, "CMD=1010", "ProjectPath=projects/n.prj")
                            self.ok(self.e, "CMD=1010", "ProjectPath=projects/mix.prj")
                            self.refused(self.e, "CMD=1020", "ProjectPath=projects/n.prj")
                    # A start finds it again and leaves it; so does every open after it.
                    self.m.clear_journals()
                    self.m.start()
                    self.refused(self.m, "CMD=11010", "ProjectPath=projects/n.prj")
                    self.m.stop()
                    self.refused(self.e, "CMD=1010", "ProjectPath=projects/n.prj")

                    # The README's step: the store holds mix's counts, below what "n"
                    # printed; set to n's own, and the record removed.
                    self.assertLess(self.stored("n"), N_NEXT)
                    self.write(self.store("n"), store_text(*N_NEXT))
                    os.remove(record)

                    self.ok(self.e, "CMD=1010", "ProjectPath=projects/n.prj")
                    printed = self.print_n(os.path.join(self.m.tmp, f"run{run}"))
                    self.assertGreaterEqual(len(printed), 3)
                    self.assertEqual(printed, [(N_NEXT[0] + i, N_NEXT[1] + i, "N") for i in range(len(printed))],
                                     "printed again")
                    self.ok(self.e, "CMD=1020", "ProjectPath=projects/n.prj")
                    self.assertEqual(os.listdir(self.intents), [])

    def write_bytes(self, path, data):
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    unittest.main()
