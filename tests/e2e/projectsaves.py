"""An editor-mode and a printer-mode manager on one data root, and two projects
of the same two counters: "n", which has printed every number below N_NEXT, and
"mix", counting from 1, which the printer saves over "n" (11020) while printing.
Each label carries a mark ("N" or "M") that tells the two apart in a printout."""
import itertools
import os
import re
import unittest
import xml.etree.ElementTree as ET

from crashpoints import attach_killer
from printermanager import PrinterManager, wait_for
from test_printer_cycle import END, drawn, printout_files, project, read_pbm, trimmed
from test_printer_kills import RecordingSimulator
from tvqmanager import Manager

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


def cut_inside(item):
    """A damage of a save's record: cut halfway through the bytes of its first `item`."""
    def damage(text):
        match = re.search(rb"\n" + item + rb" (\d+)\n", text)
        return text[:match.end() + int(match.group(1)) // 2]
    return damage


# The save under a new name links its files into place in this order: its record, the
# store, then the project file (its third link).
PROJECT_FILE_LINK = 3

# "n" has printed every number below these; "mix", the project saved onto it, counts from 1.
N_NEXT = (5000, 700)
MIX_FROM = (1, 1)


class SaveOntoN(unittest.TestCase):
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
        self.marks = {drawn(mark): mark for mark in "MN"}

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

    def fresh(self):
        """"mix" and "n" with their stores, as the run starts (the printer not
        running, no record left by a run before)."""
        if self.m.proc and self.m.proc.poll() is None:
            self.m.stop()
        if os.path.isdir(self.intents):
            for name in os.listdir(self.intents):
                os.remove(os.path.join(self.intents, name))
        for name, mark, counts in (("mix", "M", MIX_FROM), ("n", "N", N_NEXT)):
            self.write(self.path(name), label(mark))
            self.write(self.store(name), store_text(*counts))

    def print_mix(self, out):
        """The printer started, printing "mix" (its store holds the reservation)
        and a few of its labels printed: the simulator, still running."""
        self.m.clear_journals()
        self.m.start()
        self.ok(self.m, "CMD=11010", "ProjectPath=projects/mix.prj")
        sim = RecordingSimulator(self.m, out)
        base = self.m.word("MadePrintouts")
        self.ok(self.m, "CMD=10000")
        wait_for(lambda: self.m.word("MadePrintouts") >= base + 3, timeout=60, what="3 printouts of mix")
        self.assertGreater(self.stored("mix")[0], 3)
        return sim

    def save_killed(self, call, n):
        """11020 of the printer's project as "n", the manager killed at its `n`th
        `call`: the answer, None when it was killed; a killed manager is ended."""
        with attach_killer(self.m.proc.pid, call, n):
            try:
                answer = self.m.send("CMD=11020", "ProjectPath=projects/n.prj")
            except (OSError, RuntimeError):
                answer = None
            if answer and answer.endswith(END):
                return answer
            self.m.proc.wait(timeout=60)
        self.assertEqual(self.m.proc.returncode, -9)
        self.m.end_process()
        return None

    def kill_save_onto_n(self):
        """The printer prints "mix" and saves it as "n" (11020), killed at the link of
        its project file: the record and the store in place, the project file never
        linked."""
        self.m.clear_journals()
        self.m.start()
        self.ok(self.m, "CMD=11010", "ProjectPath=projects/mix.prj")
        self.ok(self.m, "CMD=10000")
        reserved = self.stored("mix")
        self.assertGreater(reserved[0], 1)
        self.assertIsNone(self.save_killed("linkat", PROJECT_FILE_LINK))
        return reserved

    def printouts(self, out):
        """(VFc0, VFc1, mark) of each printout recorded in `out`, in print order."""
        values = []
        for raster in printout_files(out):
            dots = read_pbm(raster)[2]
            counts = [self.shapes.get(trimmed({d for d in dots if lo <= d[0] < hi}))
                      for lo, hi in ((0, SPLIT), (SPLIT, MARK_AT))]
            values.append((*counts, self.marks.get(trimmed({d for d in dots if d[0] >= MARK_AT}))))
        return values

    def print_n(self, out):
        """The printer started again, "n" opened and a few labels printed: the
        (VFc0, VFc1, mark) of each, read from the printouts."""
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
        return self.printouts(out)
