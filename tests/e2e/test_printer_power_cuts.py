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


def print_then_cut(case, out, long_run, clean):
    """Starts printing into `out`, waits for a random number of printouts (enough to
    pass the point where the next reservation is stored when `long_run`), then cuts
    the power: after an answered stop when `clean`, else at a random moment."""
    m = case.m
    sim = RecordingSimulator(m, out)
    base = m.word("MadePrintouts")
    case.assertEqual(m.send("CMD=10000"), END)
    n = case.rng.randint(RESERVE // 2 - 30, RESERVE // 2 + 60) if long_run else case.rng.randint(1, 60)
    wait_for(lambda: m.word("MadePrintouts") >= base + n, timeout=60, what=f"{n} printouts", every=0.001)
    if clean:
        case.assertEqual(m.send("CMD=10002"), END)
    else:
        time.sleep(case.rng.uniform(0, 0.012))
    m.proc.kill()
    m.wait()
    sim.printed()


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
            clean = run % 4 == 3
            print_then_cut(self, out, run % 10 == 9, clean)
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


def counter_object(name, x, sections, cascade=0):
    """A text object at column x with a counter field; sections: (min, max, step,
    start, visible) of sections 1 to 3 (missing ones never move), each going on
    from its last value."""
    sections = list(sections) + [(0, 0, 0, 0, 0)] * (3 - len(sections))
    attrs = "".join(f' Min_{i}="{lo}" Max_{i}="{hi}" Step_{i}="{step}" StartVal_{i}="{start}" StartMode_{i}="3"'
                    f' Visible_{i}="{visible}" FormattingString_{i}="%d"'
                    for i, (lo, hi, step, start, visible) in enumerate(sections, 1))
    return (f'  <Object ObjectType="TextObject" ObjectName="{name}" x="{x}" y="0" w="10" h="16" AutoSize="1"\n'
            '          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">\n'
            f'    <VariableFManager VarFManType="Counter" UniqeID="{name}" CascadeDir="{cascade}"{attrs}/>\n'
            '  </Object>\n')


class CounterModel:
    """A counter field as the printer counts it: a state is the tuple of section
    values; a step ticks the first section and carries on."""

    def __init__(self, name, x, sections):
        self.name, self.x = name, x
        self.sections = list(sections) + [(0, 0, 0, 0, 0)] * (3 - len(sections))
        self.obj = counter_object(name, x, sections)
        self.cycle_start = []
        moving = True
        for lo, hi, step, _, _ in self.sections:
            moving = moving and step != 0
            self.cycle_start.append((lo if step > 0 else hi) if moving else None)

    def start_state(self, entry):
        """The state a start takes from the field's store element (None: nothing stored)."""
        return tuple(int(entry.attrib.get(f"S{i + 1}", start)) if entry is not None else start
                     for i, (_, _, _, start, _) in enumerate(self.sections))

    def step(self, state):
        values = list(state)
        for i, (lo, hi, step, _, _) in enumerate(self.sections):
            v = values[i] + step
            carry = v > hi or v < lo
            values[i] = lo if v > hi else hi if v < lo else v
            if not carry:
                break
        return tuple(values)

    def text(self, state):
        return "".join(str(v) for v, s in zip(state, self.sections) if s[4])

    def is_cycle_start(self, state):
        return all(c is None or v == c for v, c in zip(state, self.cycle_start))


class LinesModel:
    """A text-file field on a file whose line N reads "N", one line a label,
    going on from its stored line; the last line is followed by the first."""

    def __init__(self, name, x, lines):
        self.name, self.x, self.lines = name, x, lines
        self.obj = (f'  <Object ObjectType="TextObject" ObjectName="{name}" x="{x}" y="0" w="10" h="16" AutoSize="1"\n'
                    '          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">\n'
                    f'    <VariableFManager VarFManType="TxtFile" UniqeID="{name}" FilePath="projects/{name}.txt" LineCount="1"'
                    ' LineMax="0" LineStep="1" LineStartVal="1" StartMode="1"/>\n  </Object>\n')

    def start_state(self, entry):
        return (max(int(entry.attrib.get("Val", 1)) if entry is not None else 1, 1),)

    def step(self, state):
        return (state[0] % self.lines + 1,)

    def text(self, state):
        return str(state[0])

    def is_cycle_start(self, state):
        return state == (1,)


# The fields, left to right: counters with cycles of 12, 15 (0..99 step 7), 30
# (a hidden section 0..2 carrying into a visible 0..9, each value shown three
# times), 1,000 and 2^31, and a text file of 100 lines.
SHORT_CYCLES = [
    CounterModel("VFc12", 0, [(1, 12, 1, 1, 1)]),
    CounterModel("VFc15", 30, [(0, 99, 7, 0, 1)]),
    CounterModel("VFc30", 60, [(0, 2, 1, 0, 0), (0, 9, 1, 0, 1)]),
    CounterModel("VFc1000", 80, [(0, 999, 1, 0, 1)]),
    CounterModel("VFcLong", 120, [(0, 2147483647, 1, 1, 1)]),
    LinesModel("VFt100", 200, 100),
]
LONG_FIELD = "VFcLong"


class ShortCyclesPowerCut(unittest.TestCase):
    """SIGKILL at random moments while printing fields of short cycles (and a
    long one): the restart never goes back in the current cycle. A field whose
    cycle the reservation reaches around (1,000 labels or fewer) begins its next
    cycle after a power cut; a longer one goes on forward (a gap). A clean stop
    goes on with the next value. The first run has no store file: every field
    starts from its start value."""

    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True)
        self.rng = random.Random(int(os.environ.get("TVQ_KILL_SEED", "61")))
        projects = os.path.join(self.m.root, "projects")
        with open(os.path.join(projects, "cycles.prj"), "w") as f:
            f.write(label(*(field.obj for field in SHORT_CYCLES), width=240))
        with open(os.path.join(projects, "VFt100.txt"), "w") as f:
            f.write("\n".join(str(n) for n in range(1, 101)))  # no line feed after the last line
        self.store = os.path.join(self.m.root, "StorageDiskVar", "projects", "cycles.sav")
        self.shapes = {}

    def tearDown(self):
        self.m.close()

    def shape(self, text):
        if text not in self.shapes:
            self.shapes[text] = drawn(text)
        return self.shapes[text]

    def start_states(self):
        root = ET.parse(self.store).getroot() if os.path.exists(self.store) else None
        return [field.start_state(root.find(field.name) if root is not None else None) for field in SHORT_CYCLES]

    def check_printed(self, out, states, run):
        """Checks every printout of the run against the fields' sequences from
        `states`: the state of each field's last printed label."""
        bounds = [field.x for field in SHORT_CYCLES[1:]] + [240]
        paths = printout_files(out)
        self.assertTrue(paths, f"run {run}: nothing printed")
        last = None
        for n, path in enumerate(paths):
            dots = read_pbm(path)[2]
            for i, field in enumerate(SHORT_CYCLES):
                box = trimmed({d for d in dots if field.x <= d[0] < bounds[i]})
                self.assertEqual(box, self.shape(field.text(states[i])),
                                 f"run {run}, printout {n}: {field.name} is not {field.text(states[i])}")
            last = states
            states = [field.step(s) for field, s in zip(SHORT_CYCLES, states)]
        return last

    def test_restart_never_goes_back_in_the_cycle(self):
        rounds = 20
        for run in range(rounds):
            self.m.clear_journals()
            self.m.start()
            self.assertEqual(self.m.send("CMD=11010", "ProjectPath=projects/cycles.prj"), END)
            states = self.start_states()
            if run > 0:
                for field, before, after in zip(SHORT_CYCLES, last, states):
                    if clean:
                        self.assertEqual(after, field.step(before), f"run {run}: {field.name} after a stop")
                    elif field.name == LONG_FIELD:
                        self.assertGreater(after[0], before[0], f"run {run}: {field.name} went back")
                        self.assertLessEqual(after[0] - before[0] - 1, RESERVE, f"run {run}: {field.name} gap")
                    else:
                        # The next cycle begins: never a value of the current one
                        # at or before the last one printed.
                        self.assertTrue(field.is_cycle_start(after), f"run {run}: {field.name} {before} -> {after}")
            out = os.path.join(self.m.tmp, f"cycles{run}")
            clean = run % 4 == 3
            print_then_cut(self, out, run % 7 == 5, clean)
            last = self.check_printed(out, states, run)


if __name__ == "__main__":
    unittest.main()
