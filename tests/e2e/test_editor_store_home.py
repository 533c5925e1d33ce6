"""A project's counts have one home, its store file under "StorageDiskVar": every
command that replaces the open project (1000, 1001, 1010, 1050), and one that
fails to, leaves each project reading and writing only its own store.

Project P1 is open with two counters (VFcnt and VFold) whose store holds 500 and
42; the template T has a counter of the same identity VFcnt and a store of its
own holding 900. After each command a field reset (1505, as the web side sends
it: the counter selected, its start value set in "Object.tmp") and a save (1020)
may change only the open project's store, and that store holds only the open
project's fields; a new project's counter starts from its own store, never from
another project's."""
import contextlib
import os
import sys
import unittest
import xml.etree.ElementTree as ET

from objectfiles import BITMAP_FONT_16, edit_field, edit_object_file, read_bytes
from tvqmanager import END, Manager

ERROR = b"Status=Error\n" + END


def counter_project(*fields):
    """A project file with one text object per (identity, start value) counter; each
    counter goes on from its stored value (start mode 3)."""
    objects = "".join(f"""
  <Object ObjectType="TextObject" ObjectName="Counter {i + 1}" x="{4 + 60 * i}" y="8" w="10" h="16"
          AutoSize="1" Text="" FontName="{BITMAP_FONT_16}" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="Counter" UniqeID="{identity}" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="{start}" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>""" for i, (identity, start) in enumerate(fields))
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="200" h="32"/>{objects}
</TVQ_PrinterProject>
"""


def store_text(**values):
    entries = "".join(f'  <{identity} S1="{s1}" S2="0" S3="0"/>\n' for identity, s1 in values.items())
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<VF_Stored>\n{entries}</VF_Stored>\n'


# The data root's files before every row.
FILES = {
    "projects/P1.prj": counter_project(("VFcnt", 1), ("VFold", 2)),
    "StorageDiskVar/projects/P1.sav": store_text(VFcnt=500, VFold=42),
    "ProjectTemplates/T.prj": counter_project(("VFcnt", 7)),
    "StorageDiskVar/ProjectTemplates/T.sav": store_text(VFcnt=900),
    "projects/P3.prj": counter_project(("VFcnt", 3)),
    "StorageDiskVar/projects/P3.sav": store_text(VFcnt=300),
    # A store whose project file is not there yet: the project made under that name owns it.
    "StorageDiskVar/projects/P4.sav": store_text(VFcnt=222),
}
TEMPLATE = "ProjectTemplatePath=ProjectTemplates/T.prj"
P1_STORE = "projects/P1.sav"


class StoreHomeTest(unittest.TestCase):
    maxDiff = None

    @contextlib.contextmanager
    def manager(self):
        """A manager of its own as self.m for one row."""
        self.m = Manager()
        try:
            self.m.start()
            yield
        finally:
            self.m.stop()
            self.m.close()

    # ---- files
    def path(self, relative):
        return os.path.join(self.m.root, relative)

    def stores(self):
        """Every file below "StorageDiskVar" (relative to it) with its bytes."""
        top = self.path("StorageDiskVar")
        found = {}
        for folder, _, files in os.walk(top):
            for name in files:
                full = os.path.join(folder, name)
                found[os.path.relpath(full, top)] = read_bytes(full)
        return found

    def stored(self, store):
        """{identity: S1} of a store file, relative to "StorageDiskVar"."""
        root = ET.parse(os.path.join(self.path("StorageDiskVar"), store)).getroot()
        self.assertEqual(root.tag, "VF_Stored")
        return {entry.tag: entry.get("S1") for entry in root}

    def assert_only_changed(self, before, store, what):
        """Below "StorageDiskVar" only `store` differs from `before` (and exists): every
        other file is byte-identical, and there is no new one."""
        after = self.stores()
        others = {k: v for k, v in after.items() if k != store}
        self.assertEqual(others, {k: v for k, v in before.items() if k != store}, what)
        self.assertIn(store, after, what)

    # ---- commands
    def ok(self, *lines):
        self.assertEqual(self.m.send(*lines), END, lines)

    def shown(self, object_id=0):
        """The counter's value as a first print preview starts it (read from its store)."""
        self.ok("CMD=3000")
        answer = self.m.send("CMD=1510", f"ObjectID={object_id}")
        self.assertTrue(answer.startswith(b"Preview=") and answer.endswith(b"\n" + END), answer)
        return answer[len(b"Preview="):-len(b"\n" + END)].decode()

    def reset(self, object_id, start):
        """1505 as the web side sends it: the counter selected, its start value set in
        "Object.tmp", then loaded back and reset (which stores the start value)."""
        self.ok("CMD=1200", f"ObjectID={object_id}", "Ctrl=0")
        edit_field(os.path.join(self.m.workdir, "Object.tmp"), StartVal_1=start)
        return self.m.send("CMD=1505", f"ObjectID={object_id}")

    def open_path(self):
        """The open project's path as 1030 answers it."""
        answer = self.m.send("CMD=1030", "Param1=www", "Param2=1000")
        return answer.split(b"\n")[0]

    def add_counter(self):
        """A new text object with a counter of the identity VFcnt going on from its
        store, made as the web side makes one."""
        work = os.path.join(self.m.workdir, "Object.tmp")
        self.ok("CMD=1400", "POS=4 4")
        edit_object_file(work, Text="", FontName=BITMAP_FONT_16)
        self.ok("CMD=1300")
        self.ok("CMD=1500", "ObjectID=0", "VF_TYPE=10")
        edit_field(work, UniqeID="VFcnt", StartMode_1=3, StartVal_1=5, Min_1=0, Max_1=99999, Step_1=1,
                   Visible_1=1, FormattingString_1="%d")
        self.ok("CMD=1300")

    def test_each_project_reads_and_writes_only_its_own_store(self):
        rows = [
            # (what, request ("{outside}": a folder outside the data root), answer,
            #  open project's path as 1030 answers it (None: none open), its store,
            #  whether a counter of the identity VFcnt is made in it, the counter's
            #  value at the first preview (nothing stored: its start value), the
            #  start value the reset stores, what
            #  the store then holds)
            ("1000 new project", ("CMD=1000", "ProjectPath=projects/N"), END,
             b"ProjectPath=N.prj", "projects/N.sav", True, "5", 15, {"VFcnt": "15"}),
            ("1001 refused: the template lies outside the data root",
             ("CMD=1001", "ProjectTemplatePath={outside}/T", "ProjectPath=projects/P2"), ERROR,
             b"ProjectPath=P1.prj", P1_STORE, False, "500", 11, {"VFcnt": "11", "VFold": "42"}),
            ("1001 from a missing template", ("CMD=1001", "ProjectTemplatePath=ProjectTemplates/None",
                                              "ProjectPath=projects/P2"), ERROR,
             b"ProjectPath=P2", "projects/P2.sav", True, "5", 17, {"VFcnt": "17"}),
            ("1001 whose save fails", ("CMD=1001", TEMPLATE, "ProjectPath=projects/D"), ERROR,
             b"ProjectPath=P1.prj", P1_STORE, False, "500", 12, {"VFcnt": "12", "VFold": "42"}),
            # The edit makes 1001 write P1's quiet backup first ("P1.prj.bkp"): a copy,
            # which takes neither P1's name nor its store.
            ("1001 whose save fails, after an edit", ("CMD=1001", TEMPLATE, "ProjectPath=projects/D"), ERROR,
             b"ProjectPath=P1.prj", P1_STORE, False, "500", 18, {"VFcnt": "18", "VFold": "42"}),
            ("1001 into a new name", ("CMD=1001", TEMPLATE, "ProjectPath=projects/P2"), END,
             b"ProjectPath=P2.prj", "projects/P2.sav", False, "7", 13, {"VFcnt": "13"}),
            ("1001 into a name whose store exists", ("CMD=1001", TEMPLATE, "ProjectPath=projects/P4"), END,
             b"ProjectPath=P4.prj", "projects/P4.sav", False, "222", 16, {"VFcnt": "16"}),
            ("1010 another project", ("CMD=1010", "ProjectPath=projects/P3"), END,
             b"ProjectPath=P3.prj", "projects/P3.sav", False, "300", 14, {"VFcnt": "14"}),
            ("1050 close", ("CMD=1050",), END, None, None, False, None, None, None),
        ]
        for (what, lines, answer, open_path, store, make_counter, shown, start, holds) in rows:
            with self.subTest(row=what), self.manager():
                for relative, text in FILES.items():
                    os.makedirs(os.path.dirname(self.path(relative)), exist_ok=True)
                    with open(self.path(relative), "w", encoding="utf-8") as f:
                        f.write(text)
                # A folder where the project file would have to be: its save fails.
                os.makedirs(self.path("projects/D.prj"))
                outside = os.path.join(self.m.tmp, "outside")
                os.makedirs(outside)
                with open(os.path.join(outside, "T.prj"), "w", encoding="utf-8") as f:
                    f.write(FILES["ProjectTemplates/T.prj"])

                self.ok("CMD=1010", "ProjectPath=projects/P1", "Param1=www", "Param2=1000")
                self.assertEqual(self.shown(0), "500")
                self.assertEqual(self.shown(1), "42")
                before = self.stores()
                if what.endswith("after an edit"):
                    self.ok("CMD=1400", "POS=60 4")

                self.assertEqual(self.m.send(*(l.replace("{outside}", outside) for l in lines)), answer)
                # Replacing (or failing to) writes no store.
                self.assertEqual(self.stores(), before, what)

                if open_path is None:
                    # Nothing open: neither a reset nor a save writes anything.
                    self.assertEqual(self.m.send("CMD=1505", "ObjectID=0"), ERROR)
                    self.assertEqual(self.m.send("CMD=1020"), ERROR)
                    self.assertEqual(self.stores(), before, what)
                    # P1's store is whole: opened again, it goes on from 500.
                    self.ok("CMD=1010", "ProjectPath=projects/P1")
                    self.assertEqual(self.shown(0), "500")
                    self.assertEqual(self.shown(1), "42")
                    continue

                self.assertEqual(self.open_path(), open_path, what)
                if make_counter:
                    self.add_counter()
                self.assertEqual(self.shown(0), shown, what)
                self.assertEqual(self.stores(), before, what)

                if open_path == b"ProjectPath=P2":
                    # Never saved: no file names its store, so its counts are not
                    # stored (and never in a store that unnamed projects share).
                    self.assertEqual(self.reset(0, start), ERROR, what)
                    self.assertEqual(self.stores(), before, what)
                    self.assertIn("E11051", [x["ID"] for x in self.m.messages()], what)
                    self.ok("CMD=1020")
                self.assertEqual(self.reset(0, start), END, what)
                self.ok("CMD=1020")
                self.assert_only_changed(before, store, what)
                self.assertEqual(self.stored(store), holds, what)
                # The counter goes on from what its own store now holds.
                self.assertEqual(self.shown(0), str(start), what)
                self.assertFalse(os.path.exists(self.path("StorageDiskVar/projects/D.sav")), what)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
