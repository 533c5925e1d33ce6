"""Power cuts at every step of a save under a name while printing (11020): the
printing manager is killed at the Nth call of each system call of the save, for
N rising until the save runs to its end, then started again. The project file
and its store are the pair before the save or the pair after it: a store never
without its project file, a project file never with another project's counts,
and nothing a killed write left behind."""
import os
import unittest
import xml.etree.ElementTree as ET

from crashpoints import attach_killer, sweep, temporary_files
from projectsaves import PROJECT_FILE_LINK
from printermanager import PrinterManager
from test_printer_cycle import END, project as label
from test_printer_kills import TEXT_COUNTER
from test_printer_power_cuts import RESERVE
from tvqmanager import Manager

# The calls a save is made of: its records, store, project file and preview,
# each written whole and put in place.
CALLS = ("renameat", "rename", "linkat", "fsync", "unlink", "unlinkat", "write")


def labelled(mark):
    """One counter (VFc0) and a mark that tells the project apart."""
    return label(TEXT_COUNTER.format(i=0, x=0), f"""  <Object ObjectType="TextObject" ObjectName="Edge" x="110" y="0" w="10" h="16" AutoSize="1"
          Text="{mark}" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1"/>
""", width=120)


def store_text(value):
    return f'<?xml version="1.0"?>\n<VF_Stored><VFc0 S1="{value}" S2="0" S3="0"/></VF_Stored>\n'


class SaveAsPowerCuts(unittest.TestCase):
    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True)
        self.addCleanup(self.m.close)
        self.projects = os.path.join(self.m.root, "projects")
        self.stores = os.path.join(self.m.root, "StorageDiskVar", "projects")
        self.intents = os.path.join(self.m.root, "tmp", "intents")
        os.makedirs(self.stores, exist_ok=True)

    def path(self, name):
        return os.path.join(self.projects, f"{name}.prj")

    def store(self, name):
        return os.path.join(self.stores, f"{name}.sav")

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def write(self, path, text):
        with open(path, "w") as f:
            f.write(text)

    def stored(self, name):
        return int(ET.parse(self.store(name)).getroot().find("VFc0").get("S1"))

    def fresh(self, target, existing):
        """"mix" counting from 1; the target "n" an older project counting from 5000."""
        for name in ("mix", target):
            for p in (self.path(name), self.store(name)):
                if os.path.exists(p):
                    os.remove(p)
        self.write(self.path("mix"), labelled("M"))
        self.write(self.store("mix"), store_text(1))
        if existing:
            self.write(self.path(target), labelled("N"))
            self.write(self.store(target), store_text(5000))
        return (self.read(self.path(target)), self.read(self.store(target))) if existing else None

    def start_printing_mix(self):
        self.m.clear_journals()
        self.m.start()
        self.assertEqual(self.m.send("CMD=11010", "ProjectPath=projects/mix.prj"), END)
        self.assertEqual(self.m.send("CMD=10000"), END)
        # The reservation: every number below it may be on a label.
        reserved = self.stored("mix")
        self.assertGreaterEqual(reserved, 1 + RESERVE)
        return reserved

    def save_killed(self, target, call, n):
        """11020 under `target` with the manager killed at its `n`th `call`:
        True when it was killed, False when the save answered."""
        with attach_killer(self.m.proc.pid, call, n):
            try:
                answer = self.m.send("CMD=11020", f"ProjectPath=projects/{target}.prj")
            except (OSError, RuntimeError):
                answer = None
            if answer == END:
                return False
            self.m.proc.wait(timeout=30)
        self.assertEqual(self.m.proc.returncode, -9, f"{call}#{n}: answer {answer!r}")
        self.m.end_process()
        return True

    def check_pair(self, target, before, reserved, point):
        """The pair at `target` is the one before the save or the one after it."""
        where = f"{target} killed at {point}"
        self.assertEqual(os.listdir(self.intents) if os.path.isdir(self.intents) else [], [], where)
        self.assertEqual(temporary_files(self.m.root, self.m.sysroot), [], where)
        if not os.path.exists(self.path(target)):
            self.assertIsNone(before, where)
            self.assertFalse(os.path.exists(self.store(target)), f"{where}: a store without its project")
            return "before"
        text = self.read(self.path(target))
        if before is not None and text == before[0]:
            self.assertEqual(self.read(self.store(target)), before[1], f"{where}: the old project with new counts")
            return "before"
        self.assertIn(b'Text="M"', text, where)
        # Opened and printed later, it goes on past every number the old name reserved.
        self.assertGreaterEqual(self.stored(target), reserved, f"{where}: numbers printed again")
        return "after"

    def sweep_save(self, target, existing):
        outcomes = {}

        def once(call, n):
            before = self.fresh(target, existing)
            reserved = self.start_printing_mix()
            if not self.save_killed(target, call, n):
                self.m.stop()
                self.assertEqual(self.check_pair(target, before, reserved, "the end"), "after")
                return False
            self.m.clear_journals()
            self.m.start()
            outcome = self.check_pair(target, before, reserved, f"{call}#{n}")
            if os.path.exists(self.path(target)):
                self.assertEqual(self.m.send("CMD=11010", f"ProjectPath=projects/{target}.prj"), END)
            self.m.stop()
            outcomes.setdefault(outcome, []).append(f"{call}#{n}")
            return True

        points = sweep(once, CALLS)
        print(f"\n11020 to {'an existing' if existing else 'a new'} name, killed at {len(points)} points:")
        for outcome, at in sorted(outcomes.items()):
            print(f"  {outcome}: {' '.join(at)}")
        self.assertTrue(points)
        self.assertIn("before", outcomes)
        self.assertIn("after", outcomes)

    def editor(self):
        """An editor-mode manager on the printer's data root, running."""
        e = Manager()
        self.addCleanup(e.close)
        e.profile, e.root, e.sysroot, e.bin = self.m.profile, self.m.root, self.m.sysroot, self.m.bin
        e.set_paths("editor.out")
        return e.start()

    def test_the_editor_finishes_a_save_it_finds(self):
        """A save killed between its store and its project file (at the link of
        its project file), found by a running
        editor: a project it saves under the new name (1020) does not take over
        the counts, and one it opens at the existing name (1010) has its own
        back."""
        e = self.editor()
        for target, existing in (("ed", False), ("n", True)):
            before = self.fresh(target, existing)
            reserved = self.start_printing_mix()
            self.assertTrue(self.save_killed(target, "linkat", PROJECT_FILE_LINK))
            self.assertEqual(self.stored(target), reserved, f"{target}: the store is written")
            self.assertEqual(len(os.listdir(self.intents)), 1)
            if existing:
                self.assertEqual(e.send("CMD=1010", f"ProjectPath=projects/{target}.prj"), END)
                self.assertEqual((self.read(self.path(target)), self.read(self.store(target))), before)
            else:
                self.assertEqual(e.send("CMD=1000", "ProjectPath=projects/made"), END)
                self.assertEqual(e.send("CMD=1020", f"ProjectPath=projects/{target}.prj"), END)
                self.assertTrue(os.path.exists(self.path(target)))
                self.assertFalse(os.path.exists(self.store(target)), "the editor's project took over the counts")
            self.assertEqual(os.listdir(self.intents), [])

    def test_over_an_existing_project(self):
        self.sweep_save("n", existing=True)

    def test_under_a_new_name(self):
        self.sweep_save("nn", existing=False)


if __name__ == "__main__":
    unittest.main()
