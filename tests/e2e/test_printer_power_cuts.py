"""Power cuts (SIGKILL) at random moments while a printer-mode manager prints
at a 10 ms trigger, with clean stops between: the variable-field store stays
ahead of the head. Kept apart from the kill tests for its length."""
import os
import random
import time
import unittest
import xml.etree.ElementTree as ET

from printermanager import PrinterManager, wait_for
from test_printer_cycle import COUNTER_COLUMNS, END, drawn, printout_files, project as label, read_pbm, trimmed
from test_printer_kills import TEXT_COUNTER, RecordingSimulator

# The manager's reservation (QPrinterControl::StoreReserve): a power cut skips
# at most this many numbers.
RESERVE = 1000
# A counter continuing from the store and, right of it, a text-file field on a
# file whose line N reads "N", continuing from its stored line.
CUT_LABEL = label(TEXT_COUNTER.format(i=0, x=0), """  <Object ObjectType="TextObject" ObjectName="Lines" x="120" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="TxtFile" UniqeID="VFt" FilePath="projects/lines.txt" LineCount="1" LineMax="0"
                      LineStep="1" LineStartVal="1" StartMode="1"/>
  </Object>
""", width=240)
LINES = 200000


class Numbers:
    """Reads the number drawn in a column range of a raster, looking near where
    it is expected first."""

    def __init__(self):
        self.shapes = {}

    def shape(self, value):
        if value not in self.shapes:
            self.shapes[value] = drawn(str(value))
        return self.shapes[value]

    def read(self, box, expected, spread):
        for v in [expected] + [w for d in range(1, spread + 1) for w in (expected + d, expected - d)]:
            if v >= 0 and self.shape(v) == box:
                return v
        return None


class PowerCutWhilePrinting(unittest.TestCase):
    """SIGKILL at a random moment while printing at a 10 ms trigger, then a
    restart: the store held values ahead of every number the head could print,
    so no number is printed in two runs and none more than the reservation is
    skipped. Clean stops between store the exact next number."""

    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True)
        self.rng = random.Random(int(os.environ.get("TVQ_KILL_SEED", "50")))
        projects = os.path.join(self.m.root, "projects")
        with open(os.path.join(projects, "cut.prj"), "w") as f:
            f.write(CUT_LABEL)
        with open(os.path.join(projects, "lines.txt"), "w") as f:
            f.write("".join(f"{n}\n" for n in range(1, LINES + 1)))
        # Both continue from 1 (a first run without a stored line is another case).
        self.store = os.path.join(self.m.root, "StorageDiskVar", "projects", "cut.sav")
        os.makedirs(os.path.dirname(self.store))
        with open(self.store, "w") as f:
            f.write('<?xml version="1.0"?>\n<VF_Stored><VFc0 S1="1" S2="0" S3="0"/><VFt Val="1"/></VF_Stored>\n')
        self.numbers = Numbers()

    def tearDown(self):
        self.m.close()

    def stored(self):
        root = ET.parse(self.store).getroot()
        return int(root.find("VFc0").attrib["S1"]), int(root.find("VFt").attrib["Val"])

    def printed(self, out, expected):
        """(counter, line) of each printout in order (None where unread)."""
        values = []
        for path in printout_files(out):
            dots = read_pbm(path)[2]
            counter = trimmed({d for d in dots if d[0] < COUNTER_COLUMNS})
            line = trimmed({d for d in dots if d[0] >= COUNTER_COLUMNS})
            values.append((self.numbers.read(counter, expected, RESERVE + 4),
                           self.numbers.read(line, expected, RESERVE + 4)))
            if values[-1][0] is not None:
                expected = values[-1][0] + 1
        return values

    def test_no_number_printed_twice_and_gaps_within_the_reservation(self):
        runs = []
        expected = 1
        for run in range(50):
            self.m.clear_journals()
            self.m.start()
            self.assertEqual(self.m.send("CMD=11010", "ProjectPath=projects/cut.prj"), END)
            out = os.path.join(self.m.tmp, f"cut{run}")
            sim = RecordingSimulator(self.m, out)
            base = self.m.word("MadePrintouts")
            self.assertEqual(self.m.send("CMD=10000"), END)
            # Some runs pass the point where the next reservation is stored.
            n = self.rng.randint(RESERVE // 2 - 30, RESERVE // 2 + 60) if run % 10 == 9 else self.rng.randint(1, 60)
            wait_for(lambda: self.m.word("MadePrintouts") >= base + n, timeout=60, what=f"{n} printouts",
                     every=0.001)
            clean = run % 4 == 3
            if clean:
                # A stop, answered, then the power cut.
                self.assertEqual(self.m.send("CMD=10002"), END)
            else:
                time.sleep(self.rng.uniform(0, 0.012))
            self.m.proc.kill()
            self.m.wait()
            sim.printed()
            values = self.printed(out, expected)
            self.assertTrue(values, f"run {run}: nothing printed")
            self.assertNotIn(None, [v for pair in values for v in pair], f"run {run}: {values}")
            counters = [c for c, _ in values]
            self.assertEqual([line for _, line in values], counters, f"run {run}: the two fields part")
            self.assertEqual(counters, list(range(counters[0], counters[0] + len(counters))), f"run {run}")
            if clean:
                self.assertEqual(self.stored(), (counters[-1] + 1, counters[-1] + 1), f"run {run}: {counters}")
            else:
                stored = self.stored()
                self.assertGreater(stored[0], counters[-1], f"run {run}: killed, store behind the print")
            runs.append(counters)
            expected = self.stored()[0]
        every = [v for counters in runs for v in counters]
        self.assertEqual(len(every), len(set(every)), "a number printed in two runs")
        for before, after in zip(runs, runs[1:]):
            self.assertGreater(after[0], before[-1])
            self.assertLessEqual(after[0] - before[-1] - 1, RESERVE, f"gap after {before[-1]}")


if __name__ == "__main__":
    unittest.main()
