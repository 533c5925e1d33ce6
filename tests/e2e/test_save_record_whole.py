"""The record of a save under a new name (11020 while printing) is written whole
before it has its name: the printing manager killed at every call that writes it
(its file made, its bytes written and flushed, its name given) leaves a whole
record at its name or none, never a cut one. A record put there by hand cut short
(inside an item, or emptied) or damaged is not one this system wrote, and every
store write of its project, by either manager, is refused with E10107 naming it,
while the line prints nothing past its stored values; once the user has removed
it, the counts go on with no number printed twice."""
import os
import re
import unittest

from crashpoints import attach_killer
from printermanager import wait_for
from projectsaves import END, ERROR, SaveOntoN, cut_inside
from test_printer_cycle import Simulator
from test_printer_store_home import StoreCase
from test_printer_store_shared import EditorBeside

# The calls that make the record: its file, its bytes, their flush and its name.
RECORD_CALLS = ("openat", "write", "fsync", "linkat")


def whole_record(data):
    """True for a record of this system's form, whole: its head, then items "KEY
    LENGTH", a line feed, LENGTH bytes and a line feed, the last one "end"."""
    head = b"TVQ intent 2\n"
    if not data.startswith(head):
        return False
    pos = len(head)
    while pos < len(data):
        match = re.compile(rb"([a-z]+) (\d+)\n").match(data, pos)
        if not match:
            return False
        start = match.end()
        end = start + int(match.group(2))
        if data[end:end + 1] != b"\n":
            return False
        pos = end + 1
        if match.group(1) == b"end":
            return pos == len(data)
    return False


class RecordWrittenWhole(SaveOntoN):
    def test_a_killed_write_leaves_a_whole_record_or_none(self):
        """For each call that makes the record, the save is killed at its 1st,
        2nd, ... until the record lies at its name: every kill before leaves
        none, and what lies at its name is whole."""
        for call in RECORD_CALLS:
            for n in range(1, 200):
                self.fresh()
                self.m.clear_journals()
                self.m.start()
                self.ok(self.m, "CMD=11010", "ProjectPath=projects/mix.prj")
                self.ok(self.m, "CMD=10000")
                answer = self.save_killed(call, n)
                names = os.listdir(self.intents) if os.path.isdir(self.intents) else []
                records = {name: self.read(os.path.join(self.intents, name)) for name in names}
                for name, data in records.items():
                    self.assertTrue(whole_record(data), f"{call} #{n}: {name} holds {data[:200]!r}")
                if answer is not None:
                    self.m.stop()
                if answer is not None or records:
                    print(f"{call}: killed at calls 1 to {n - 1} with no record, at {n} "
                          f"{'after the save' if answer is not None else 'with the record whole'}")
                    break
            else:
                self.fail(f"{call}: the record was never written")


# The record of the store of "d", as the save under a new name writes it.
def record_text(store_before, store_after, project_after):
    items = [(b"pid", b"1"), (b"file", b"StorageDiskVar/projects/d.sav"), (b"before", store_before),
             (b"after", store_after), (b"file", b"projects/d.prj"), (b"none", b""), (b"after", project_after),
             (b"end", b"")]
    return b"TVQ intent 2\n" + b"".join(k + b" " + str(len(v)).encode() + b"\n" + v + b"\n" for k, v in items)


DAMAGE = {
    "cut inside its after item": cut_inside(b"after"),
    "cut inside its before item": cut_inside(b"before"),
    "emptied": lambda text: b"",
    "a size too large": lambda text: text.replace(b"\nafter ", b"\nafter 9", 1),
}
RECORD_NAME = "StorageDiskVar%2Fprojects%2Fd.sav"


class DamagedRecordRefusesStoreWrites(StoreCase):
    def setUp(self):
        super().setUp()
        self.put_project("d", stored=1)
        self.record = os.path.join(self.m.root, "tmp", "intents", RECORD_NAME)
        self.e = EditorBeside(self.m)
        self.addCleanup(self.e.close)
        self.m.start()
        self.e.start()
        self.sim = self.head()
        self.open("d")
        self.assertEqual(self.e.send("CMD=1010", "ProjectPath=projects/d.prj"), END)

    def put_record(self, damage):
        os.makedirs(os.path.dirname(self.record), exist_ok=True)
        with open(self.store("d"), "rb") as f:
            store = f.read()
        text = damage(record_text(store, store.replace(b'S1="', b'S1="9'), b"<project/>\n"))
        with open(self.record, "wb") as f:
            f.write(text)
        return text

    def refused(self, manager, codes, *lines):
        """The command answers its error and posts E10107 naming the record; the
        record and the store are left as they are."""
        before = (self.read(self.record), self.read(self.store("d")))
        count = codes().count("E10107")
        self.assertEqual(manager.send(*lines), ERROR, lines)
        self.assertEqual(codes().count("E10107"), count + 1, lines)
        self.assertEqual((self.read(self.record), self.read(self.store("d"))), before, lines)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def printer_codes(self):
        return [x["ID"] for x in self.m.messages()]

    def editor_codes(self):
        return [x["ID"] for x in self.e.messages()]

    def record_named(self, manager):
        texts = [x["Text"] for x in manager.messages() if x["ID"] == "E10107"]
        self.assertTrue(texts and texts[-1].endswith("tmp/intents/" + RECORD_NAME), texts)

    def test_every_store_write_is_refused_until_the_record_is_removed(self):
        printed = 0
        for damage_name, damage in DAMAGE.items():
            for first in ("printer", "editor"):
                with self.subTest(damage=damage_name, first=first):
                    if first == "printer":
                        # Printing: the renewal of the reservation is refused, the line
                        # holds at the stored values and says why, the stop cannot store.
                        self.assertEqual(self.send("CMD=10000"), END)
                        self.wait_printouts(printed + 20)
                        stored = self.stored("d")
                        text = self.put_record(damage)
                        wait_for(lambda: "E10107" in self.printer_codes(), timeout=60, what="E10107 of the renewal")
                        self.record_named(self.m)
                        wait_for(lambda: self.posted("E11054"), timeout=60, what="the line held")
                        self.assertIn("the record of an unfinished save cannot be read", self.posted("E11054")[-1])
                        self.assertEqual(self.stored("d"), stored)
                        self.assertEqual(self.read(self.record), text)
                        self.refused(self.m, self.printer_codes, "CMD=10002")
                        # The editor: its save and its load (the printer holds the counts
                        # it could not store: a reset is refused as busy).
                        self.refused(self.e, self.editor_codes, "CMD=1020", "ProjectPath=projects/d.prj")
                        self.record_named(self.e)
                    else:
                        self.put_record(damage)
                        self.assertEqual(self.e.send("CMD=1200", "ObjectID=0", "Ctrl=0"), END)
                        self.refused(self.e, self.editor_codes, "CMD=1505", "ObjectID=0")
                        self.record_named(self.e)
                        self.refused(self.e, self.editor_codes, "CMD=1020", "ProjectPath=projects/d.prj")
                        self.refused(self.m, self.printer_codes, "CMD=10000")
                        self.record_named(self.m)
                    self.refused(self.m, self.printer_codes, "CMD=11020", "ProjectPath=projects/d.prj")
                    self.refused(self.e, self.editor_codes, "CMD=1010", "ProjectPath=projects/d.prj")

                    # Removed by the user: the counts go on from where they were.
                    os.remove(self.record)
                    if first == "printer":
                        self.assertEqual(self.send("CMD=10002"), END)
                    self.assertEqual(self.e.send("CMD=1010", "ProjectPath=projects/d.prj"), END)
                    self.assertEqual(self.send("CMD=13100", "UID=0"), END)
                    self.assertEqual(self.send("CMD=10000"), END)
                    printed = self.m.word("MadePrintouts")
                    self.wait_printouts(printed + 20)
                    self.assertEqual(self.send("CMD=10002"), END)
                    printed = self.m.word("MadePrintouts")
        values = self.printed(self.sim.out, 1)
        self.assertEqual(values, list(range(1, len(values) + 1)))
        self.assertEqual(self.stored("d"), values[-1] + 1)


if __name__ == "__main__":
    unittest.main()
