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
import xml.etree.ElementTree as ET

from crashpoints import attach_killer
from printermanager import PrinterManager, wait_for
from test_printer_cycle import END, drawn, printout_files, project, read_pbm, trimmed
from test_printer_kills import RecordingSimulator
from tvqmanager import Manager, request

ERROR = b"Status=Error\n" + END

FIELD = """  <Object ObjectType="TextObject" ObjectName="{name}" x="{x}" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="Counter" UniqeID="{name}" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="1" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
# The checked counter stands left of this column, the one the editor resets right of it.
SPLIT = 60
MARK_AT = 110


def label(mark):
    """Counters VFc0 (columns 0..) and VFc1 (from SPLIT), and a mark that tells the project apart."""
    return project(FIELD.format(name="VFc0", x=0), FIELD.format(name="VFc1", x=SPLIT),
                   f"""  <Object ObjectType="TextObject" ObjectName="Edge" x="{MARK_AT}" y="0" w="10" h="16" AutoSize="1"
          Text="{mark}" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1"/>
""", width=120)


def store_text(c0, c1):
    return (f'<?xml version="1.0"?>\n<VF_Stored><VFc0 S1="{c0}" S2="0" S3="0"/>'
            f'<VFc1 S1="{c1}" S2="0" S3="0"/></VF_Stored>\n')


# "n" has printed every number below these; "mix", the project saved onto it, counts from 1.
N_NEXT = (5000, 700)
STEPS = ("save", "open", "reset")
ORDERS = [order for k in range(1, len(STEPS) + 1) for order in itertools.permutations(STEPS, k)]


class KilledSaveThenEdited(unittest.TestCase):
    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True)
        self.addCleanup(self.m.close)
        self.projects = os.path.join(self.m.root, "projects")
        self.stores = os.path.join(self.m.root, "StorageDiskVar", "projects")
        self.intents = os.path.join(self.m.root, "tmp", "intents")
        os.makedirs(self.stores, exist_ok=True)
        self.e = Manager()
        self.addCleanup(self.e.close)
        self.e.profile, self.e.root, self.e.sysroot, self.e.bin = self.m.profile, self.m.root, self.m.sysroot, self.m.bin
        self.e.set_paths("editor.out")
        self.e.start()
        self.shapes = {drawn(str(v)): v for v in itertools.chain(range(0, 3000), range(4900, 5200))}

    def path(self, name):
        return os.path.join(self.projects, f"{name}.prj")

    def store(self, name):
        return os.path.join(self.stores, f"{name}.sav")

    def write(self, path, text):
        with open(path, "w") as f:
            f.write(text)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def stored(self, name):
        root = ET.parse(self.store(name)).getroot()
        return tuple(int(root.find(f"VFc{i}").get("S1")) for i in range(2))

    def ok(self, manager, *lines):
        self.assertEqual(manager.send(*lines), END, lines)

    def kill_save_onto_n(self):
        """The printer prints "mix" and saves it as "n" (11020), killed at its second
        link: the store, then the project file, never linked."""
        self.m.clear_journals()
        self.m.start()
        self.ok(self.m, "CMD=11010", "ProjectPath=projects/mix.prj")
        self.ok(self.m, "CMD=10000")
        reserved = self.stored("mix")
        self.assertGreater(reserved[0], 1)
        with attach_killer(self.m.proc.pid, "linkat", 2):
            try:
                answer = self.m.send("CMD=11020", "ProjectPath=projects/n.prj")
            except (OSError, RuntimeError):
                answer = None
            self.m.proc.wait(timeout=60)
        self.assertEqual(self.m.proc.returncode, -9, f"answer {answer!r}")
        self.m.end_process()
        return reserved

    def print_n(self, out):
        """The printer started again, "n" opened and a few labels printed: the
        (VFc0, VFc1) of each, read from the printouts."""
        self.m.clear_journals()
        self.m.start()
        self.ok(self.m, "CMD=11010", "ProjectPath=projects/n.prj")
        sim = RecordingSimulator(self.m, out)
        base = self.m.word("MadePrintouts")
        self.ok(self.m, "CMD=10000")
        wait_for(lambda: self.m.word("MadePrintouts") >= base + 3, timeout=60, what="3 printouts")
        self.ok(self.m, "CMD=10002")
        self.m.stop()
        sim.printed()
        values = []
        for raster in printout_files(out):
            dots = read_pbm(raster)[2]
            values.append(tuple(self.shapes.get(trimmed({d for d in dots if lo <= d[0] < hi}))
                                for lo, hi in ((0, SPLIT), (SPLIT, MARK_AT))))
        return values

    def test_the_other_managers_save_open_or_reset_never_keep_the_dead_saves_counts(self):
        for run, order in enumerate(ORDERS):
            with self.subTest(order=order):
                for name, mark, counts in (("mix", "M", (1, 1)), ("n", "N", N_NEXT)):
                    self.write(self.path(name), label(mark))
                    self.write(self.store(name), store_text(*counts))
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

                printed = self.print_n(os.path.join(self.m.tmp, f"run{run}"))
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
        for name, mark, counts in (("mix", "M", (1, 1)), ("n", "N", N_NEXT)):
            self.write(self.path(name), label(mark))
            self.write(self.store(name), store_text(*counts))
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
