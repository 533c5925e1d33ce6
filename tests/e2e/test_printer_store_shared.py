"""The store file is the one truth about a project's counts, for every process
that holds the project: a save under a name whose store holds more while
printing leaves that store as it was when the project file cannot be written;
an open (11010) whose stop cannot store is answered as an error; and the web
editor's manager (editor mode) and the printing manager (printer mode) on one
data root change only their own entries of the store, a reset of the editor's
being refused while the printer holds a reservation."""
import os
import random
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from objectfiles import edit_field, read_bytes
from printermanager import PrinterManager, wait_for
from test_printer_cycle import (COUNTER_COLUMNS, END, Simulator, drawn, printout_files, project as label, read_pbm,
                                trimmed)
from test_printer_kills import RecordingSimulator
from test_printer_power_cuts import RESERVE
from test_printer_store_home import ERROR, Filler, StoreCase, mount_refused
from tvqmanager import Manager

# A counter going on from its store (start mode 3) at column X, with room for
# large numbers.
COUNTER = """  <Object ObjectType="TextObject" ObjectName="T{i}" x="{x}" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="Counter" UniqeID="VFc{i}" CascadeDir="0" Min_1="0" Max_1="2000000000"
                      StartVal_1="1" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
# VFc0 left of COUNTER_COLUMNS, VFc1 right of it.
TWO_COUNTERS = label(COUNTER.format(i=0, x=0), COUNTER.format(i=1, x=COUNTER_COLUMNS + 20), width=260)


def read_value(box, candidates):
    """The first candidate whose drawing is the box; None when none is."""
    for v in candidates:
        if v >= 0 and trimmed(drawn(str(v))) == box:
            return v
    return None


def near(expected, spread):
    return [expected] + [w for d in range(1, spread + 1) for w in (expected + d, expected - d)]


class Values:
    """Reads the counters of printouts: each one near the value after the one
    read before, or one of the values named as possible starts."""

    def __init__(self, columns):
        self.columns = columns  # per field: (first column, last column)

    def read(self, files, expected, starts=()):
        """[(value of each field)] of each file, in order; expected: per field."""
        expected = list(expected)
        rows = []
        for path in files:
            dots = read_pbm(path)[2]
            row = []
            for i, (lo, hi) in enumerate(self.columns):
                box = trimmed({d for d in dots if lo <= d[0] < hi})
                v = read_value(box, near(expected[i], 4) + list(starts) + near(expected[i], RESERVE + 4))
                row.append(v)
                if v is not None:
                    expected[i] = v + 1
            rows.append(tuple(row))
        return rows


ONE_FIELD = Values([(0, COUNTER_COLUMNS)])
TWO_FIELDS = Values([(0, COUNTER_COLUMNS), (COUNTER_COLUMNS, 10 ** 6)])


# ---------------------------------------------------------------- a save over another project


class SaveOverAProjectThatHoldsMore(StoreCase):
    """Project "n" exists and its store holds 5000; "c" is printing. 11020 with
    ProjectPath=projects/n.prj saves "c" under the name "n"."""

    def values(self, files, expected):
        rows = ONE_FIELD.read(files, [expected])
        self.assertNotIn((None,), rows, rows)
        values = [v for (v,) in rows]
        self.assertEqual(values, list(range(values[0], values[0] + len(values))), values)
        return values

    @unittest.skipIf(mount_refused(), "needs root to mount a tmpfs")
    def test_with_the_projects_folder_full(self):
        """The save answers Status=Error, the store of "n" is byte-identical, and
        "n" opened and started prints from its own value."""
        self.put_project("c", stored=1)
        self.put_project("n", stored=5000)
        before = read_bytes(self.store("n"))
        disk = Filler(self, os.path.join(self.m.root, "projects"))
        self.m.start()
        self.open("c")
        sim = self.head()
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(20)
        disk.fill()
        self.assertEqual(self.send("CMD=11020", "ProjectPath=projects/n.prj"), ERROR)
        self.assertEqual(read_bytes(self.store("n")), before, "the store of another project changed")
        made = self.m.word("MadePrintouts")
        self.wait_printouts(made + 10)
        disk.empty()
        self.assertEqual(self.send("CMD=10002"), END)
        printed_c = len(printout_files(sim.out))
        values = self.values(printout_files(sim.out), 1)
        self.assertEqual(values[0], 1)
        self.assertEqual(self.stored("c"), values[-1] + 1, "the printing project keeps its own store")
        self.assertEqual(read_bytes(self.store("n")), before)

        self.open("n")
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: len(printout_files(sim.out)) >= printed_c + 5, what="printouts of n")
        self.assertEqual(self.send("CMD=10002"), END)
        values_n = self.values(printout_files(sim.out)[printed_c:], 5000)
        self.assertEqual(values_n[0], 5000, "n printed from another project's numbers")
        self.assertEqual(self.stored("n"), values_n[-1] + 1)

    def test_with_room_and_a_kill(self):
        """The save succeeds; the line goes on into the store of the new name;
        after a power cut (SIGKILL) the project under its new name goes on past
        every number printed."""
        self.put_project("c", stored=1)
        self.put_project("n", stored=5000)
        self.m.start()
        self.open("c")
        out = os.path.join(self.m.tmp, "run0")
        sim = RecordingSimulator(self.m, out)
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(20)
        self.assertEqual(self.send("CMD=11020", "ProjectPath=projects/n.prj"), END)
        reserved = self.stored("n")
        made = self.m.word("MadePrintouts")
        self.wait_printouts(made + 30)
        self.m.proc.kill()
        self.m.wait()
        sim.printed()
        first = self.values(printout_files(out), 1)
        self.assertEqual(first[0], 1)
        self.assertGreater(reserved, first[-1], "the new name's store is behind the print")
        self.assertGreater(self.stored("n"), first[-1])

        self.m.clear_journals()
        self.m.start()
        self.open("n")
        out = os.path.join(self.m.tmp, "run1")
        sim = RecordingSimulator(self.m, out)
        base = self.m.word("MadePrintouts")
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(base + 10)
        self.assertEqual(self.send("CMD=10002"), END)
        self.m.stop()
        sim.printed()
        second = self.values(printout_files(out), self.stored("n") - 10)
        self.assertGreater(second[0], first[-1], "a number printed twice across the kill")
        self.assertLessEqual(second[0] - first[-1] - 1, RESERVE)


# ---------------------------------------------------------------- a stop inside 11010


@unittest.skipIf(mount_refused(), "needs root to mount a tmpfs")
class OpenWhilePrintingOnAFullStoreDisk(StoreCase):
    def test_open_answers_the_stop_that_could_not_store(self):
        """11010 while printing with the store's disk full: Status=Error and
        E11051, the printing project stays open; once there is room the same
        11010 stores and opens. The numbers printed later are never below
        those printed."""
        self.put_project("c", stored=1)
        self.put_project("o", stored=700)
        disk = Filler(self, os.path.join(self.m.root, "StorageDiskVar"))
        self.m.start()
        self.open("c")
        sim = self.head()
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(30)
        disk.fill()
        self.assertEqual(self.send("CMD=11010", "ProjectPath=projects/o.prj"), ERROR)
        self.assertTrue(any("projects/c.prj" in t for t in self.posted("E11051")), self.posted("E11051"))
        disk.empty()
        self.assertEqual(self.send("CMD=11010", "ProjectPath=projects/o.prj"), END)
        count = len(printout_files(sim.out))
        values = [v for (v,) in ONE_FIELD.read(printout_files(sim.out), [1])]
        self.assertNotIn(None, values)
        self.assertEqual(values, list(range(1, len(values) + 1)))
        self.assertEqual(self.stored("c"), values[-1] + 1)

        self.open("c")
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: len(printout_files(sim.out)) >= count + 5, what="printouts after the reopen")
        self.assertEqual(self.send("CMD=10002"), END)
        later = [v for (v,) in ONE_FIELD.read(printout_files(sim.out)[count:], [values[-1] + 1])]
        self.assertNotIn(None, later)
        self.assertEqual(later, list(range(values[-1] + 1, values[-1] + 1 + len(later))))


# ---------------------------------------------------------------- two managers on one data root

# The project "projects/sh" as other clients spell it: one store, one lock.
SPELLINGS = ["projects/./sh", "projects//sh", "./projects/sh", "projects//./sh.prj"]


class EditorBeside(Manager):
    """An editor-mode manager on the data root of a printer-mode one."""

    def __init__(self, printer):
        self.tmp = printer.tmp
        self.profile = printer.profile
        self.sysroot = printer.sysroot
        self.root = printer.root
        self.bin = printer.bin
        self.set_paths("editor-console.out")
        self.args = []
        self.proc = None
        self.unprivileged = False
        self.ignore_sigxfsz = False

    def close(self):
        # The folder is the printer's to remove.
        self.end_process()


class TwoManagers(unittest.TestCase):
    """A project with counters VFc0 and VFc1 open in an editor-mode and a
    printer-mode manager on one data root."""

    def setUp(self):
        self.p = PrinterManager(driver_in_memory=True)
        self.addCleanup(self.p.close)
        with open(os.path.join(self.p.root, "projects", "sh.prj"), "w") as f:
            f.write(TWO_COUNTERS)
        store = os.path.join(self.p.root, "StorageDiskVar", "projects", "sh.sav")
        os.makedirs(os.path.dirname(store), exist_ok=True)
        with open(store, "w") as f:
            f.write('<?xml version="1.0"?>\n<VF_Stored><VFc0 S1="1" S2="0" S3="0"/>'
                    '<VFc1 S1="1" S2="0" S3="0"/></VF_Stored>\n')
        self.e = EditorBeside(self.p)
        self.addCleanup(self.e.close)
        self.p.start()
        self.e.start()
        self.assertEqual(self.p.send("CMD=11010", "ProjectPath=projects/sh.prj"), END)
        # The head, triggering every 10 ms through every start and stop.
        self.sim = Simulator(self.p, "--interval-ms", "10", "--stay")
        self.addCleanup(self.sim.finish)
        self.addCleanup(self.sim.proc.terminate)
        self.done = 0          # printouts read so far
        self.last = [0, 0]     # last value printed of each field
        self.rounds = []       # values of each print run

    def store(self):
        root = ET.parse(os.path.join(self.p.root, "StorageDiskVar", "projects", "sh.sav")).getroot()
        return {e.tag: int(e.get("S1")) for e in root}

    def ok(self, m, *lines):
        self.assertEqual(m.send(*lines), END, lines)

    def printer_until_ok(self, *lines):
        """Sends a printer command until it is answered OK: when the editor's
        reset holds the store at that moment it answers Status=Error with E11053
        (the printer never waits for it). The time the accepted one was sent,
        and how many were refused."""
        for refused in range(1000):
            sent = time.monotonic()
            answer = self.p.send(*lines)
            if answer == END:
                return sent, refused
            self.assertEqual(answer, ERROR, lines)
            time.sleep(0.005)
        self.fail(f"{lines} refused 1000 times")

    def print_run(self, n, starts=()):
        """Starts the printer, lets n labels print, stops: the values printed."""
        base = len(printout_files(self.sim.out))
        self.ok(self.p, "CMD=10000")
        wait_for(lambda: len(printout_files(self.sim.out)) >= base + n, timeout=60, what=f"{n} printouts",
                 every=0.002)
        self.ok(self.p, "CMD=10002")
        return self.take(starts)

    def take(self, starts=()):
        files = printout_files(self.sim.out)[self.done:]
        rows = TWO_FIELDS.read(files, [v + 1 for v in self.last], starts)
        self.done += len(files)
        for row in rows:
            self.assertNotIn(None, row, rows)
        if rows:
            self.last = list(rows[-1])
            self.rounds.append(rows)
        return rows

    def editor_open(self, spelling="projects/sh"):
        self.ok(self.e, "CMD=1010", f"ProjectPath={spelling}", "Param1=www", "Param2=1000")

    def editor_preview(self):
        self.ok(self.e, "CMD=3000")

    def editor_reset(self, object_id, start):
        """1505 as the web side sends it: the counter selected, its start value
        set in "Object.tmp", then reset. The answer."""
        self.ok(self.e, "CMD=1200", f"ObjectID={object_id}", "Ctrl=0")
        edit_field(os.path.join(self.e.workdir, "Object.tmp"), StartVal_1=start)
        return self.e.send("CMD=1505", f"ObjectID={object_id}")

    def refusals(self):
        return [m for m in self.e.messages() if m.get("ID") == "E11052"]

    def check_fields(self, resets=()):
        """No value printed twice for any field, none moved back but to a reset
        value, VFc1 (never reset here unless named) always one on."""
        every = [row for rows in self.rounds for row in rows]
        for field in (0, 1):
            values = [row[field] for row in every]
            self.assertEqual(len(values), len(set(values)), f"VFc{field} printed a value twice: {values}")
            for a, b in zip(values, values[1:]):
                self.assertTrue(b == a + 1 or (field, b) in resets, f"VFc{field}: {a} then {b}")

    def test_the_orders(self):
        """Prints, an editor open and preview, more prints, a reset of one field,
        in several orders: each reset answered OK is in effect at the printer's
        next start, the other field goes on; a reset while printing is refused."""
        resets = set()
        # The printer first, then the editor opens and previews.
        rows = self.print_run(30)
        self.assertEqual(rows[0], (1, 1))
        self.editor_open()
        self.editor_preview()
        self.print_run(30)
        self.assertEqual(self.store(), {"VFc0": self.last[0] + 1, "VFc1": self.last[1] + 1})
        # The editor resets VFc0 alone: VFc1 stays as the printer stored it.
        self.assertEqual(self.editor_reset(0, 1000), END)
        resets.add((0, 1000))
        self.assertEqual(self.store(), {"VFc0": 1000, "VFc1": self.last[1] + 1})
        goes_on = self.last[1] + 1
        rows = self.print_run(5, starts=[1000])
        self.assertEqual(rows[0], (1000, goes_on))

        # The editor previews between the printer's runs, then resets VFc1.
        self.editor_preview()
        self.print_run(10)
        self.editor_preview()
        self.assertEqual(self.editor_reset(1, 50000), END)
        resets.add((1, 50000))
        goes_on = self.last[0] + 1
        rows = self.print_run(5, starts=[50000])
        self.assertEqual(rows[0], (goes_on, 50000))

        # A reset while the printer prints is refused, and changes nothing.
        base = len(printout_files(self.sim.out))
        self.ok(self.p, "CMD=10000")
        wait_for(lambda: len(printout_files(self.sim.out)) >= base + 5, what="printouts")
        before = self.store()
        refused = len(self.refusals())
        self.assertEqual(self.editor_reset(0, 7000), ERROR)
        self.assertEqual(len(self.refusals()), refused + 1)
        self.assertIn("projects/sh", self.refusals()[-1].get("Text", "") + str(self.refusals()[-1]))
        self.assertEqual(self.store(), before)
        self.ok(self.p, "CMD=10002")
        self.take()
        # Stopped, the same reset applies, and the printer reads it at its start.
        self.assertEqual(self.editor_reset(0, 7000), END)
        resets.add((0, 7000))
        goes_on = self.last[1] + 1
        rows = self.print_run(5, starts=[7000])
        self.assertEqual(rows[0], (7000, goes_on))

        # The editor opens the project again (it reads the store as it stands
        # now) and resets; the printer prints in between.
        self.editor_open()
        self.print_run(8)
        self.assertEqual(self.editor_reset(0, 9000), END)
        resets.add((0, 9000))
        rows = self.print_run(3, starts=[9000])
        self.assertEqual(rows[0][0], 9000)
        self.check_fields(resets)

    def test_every_spelling_refused_while_printing(self):
        """The editor opens the printing project under other spellings of its path:
        under each, a reset while the printer prints is refused (E11052) and changes
        nothing; once the printer stopped, the same reset is applied."""
        for k, spelling in enumerate(SPELLINGS, 1):
            with self.subTest(spelling):
                self.editor_open(spelling)
                base = len(printout_files(self.sim.out))
                self.ok(self.p, "CMD=10000")
                wait_for(lambda: len(printout_files(self.sim.out)) >= base + 3, what="printouts")
                before = self.store()
                refused = len(self.refusals())
                self.assertEqual(self.editor_reset(0, 10000 * k), ERROR)
                self.assertEqual(len(self.refusals()), refused + 1)
                self.assertEqual(self.store(), before)
                self.ok(self.p, "CMD=10002")
                self.take([10000 * (k - 1)] if k > 1 else ())
                self.assertEqual(self.editor_reset(0, 10000 * k), END)
                self.assertEqual(self.store(), {"VFc0": 10000 * k, "VFc1": self.last[1] + 1})
        rows = self.print_run(3, starts=[10000 * len(SPELLINGS)])
        self.assertEqual(rows[0][0], 10000 * len(SPELLINGS))
        # One store file, one lock file per kind: no other spelling made its own.
        locks = sorted(n for n in os.listdir(os.path.join(self.p.root, "tmp", "locks")) if "sh." in n)
        self.assertEqual(locks, ["StorageDiskVar%2Fprojects%2Fsh.sav.lock",
                                 "StorageDiskVar%2Fprojects%2Fsh.sav.print.lock"])
        self.assertEqual(os.listdir(os.path.join(self.p.root, "StorageDiskVar", "projects")), ["sh.sav"])

    def test_resets_raced_against_the_printers_renewals(self):
        """100 print runs (start, some labels, stop) while the editor resets VFc0
        at random moments, each time to a new value far beyond any printed: no
        value printed twice for any field, no field moved back, VFc1 always one
        on, and every reset either refused (Status=Error, E11052) or in effect
        at the printer's next start."""
        self.race(["projects/sh"])

    def test_resets_under_other_spellings_raced_against_the_printers_renewals(self):
        """The same race, the editor opening the project under another spelling of
        its path every few resets: no stored value ever below the last printed + 1."""
        self.race(SPELLINGS)

    def race(self, spellings):
        rng = random.Random(int(os.environ.get("TVQ_SHARED_SEED", "61")))
        self.editor_open(spellings[0])
        resets = []          # [value, sent, answered, ok]
        stop = threading.Event()
        failure = []

        editor_rng = random.Random(rng.random())

        def editor():
            k = 0
            try:
                # At most 300 resets: each reset value is a possible start when the
                # printouts are read, so their number bounds the reading's work.
                while not stop.is_set() and k < 300:
                    time.sleep(editor_rng.uniform(0, 0.03))
                    k += 1
                    if len(spellings) > 1 and k % 5 == 0:
                        self.editor_open(spellings[(k // 5) % len(spellings)])
                    value = 1000000 * k
                    sent = time.monotonic()
                    answer = self.editor_reset(0, value)
                    answered = time.monotonic()
                    if answer not in (END, ERROR):
                        failure.append(answer)
                        return
                    resets.append([value, sent, answered, answer == END])
            except Exception as e:  # reported by the main thread
                failure.append(repr(e))

        runs = []  # (start sent, start answered, rows)
        renewed = 0  # runs during which the printer renewed its reservation
        busy = 0     # printer starts and stops refused while the editor held the store
        thread = threading.Thread(target=editor)
        thread.start()
        try:
            for run in range(100):
                base = len(printout_files(self.sim.out))
                started, refused = self.printer_until_ok("CMD=10000")
                busy += refused
                start_answered = time.monotonic()
                reserved = self.store()["VFc1"]
                # Every tenth run goes past the point where the reservation is renewed.
                n = rng.randint(RESERVE // 2 + 10, RESERVE // 2 + 40) if run % 10 == 9 else rng.randint(1, 6)
                wait_for(lambda: len(printout_files(self.sim.out)) >= base + n, timeout=60, what="printouts",
                         every=0.002)
                if self.store()["VFc1"] > reserved:
                    renewed += 1
                busy += self.printer_until_ok("CMD=10002")[1]
                # VFc1 printed 1, 2, ...: its store is past every printout made.
                made = len(printout_files(self.sim.out))
                self.assertGreaterEqual(self.store()["VFc1"], made + 1, f"run {run}: the store went back")
                runs.append((started, start_answered, None))
                if failure:
                    break
                time.sleep(rng.uniform(0, 0.04))
        finally:
            stop.set()
            thread.join()
        self.assertFalse(failure, failure)
        # One more run once the editor is done: every reset answered OK is in effect by then.
        final_start = time.monotonic()
        self.print_run(1, starts=[r[0] for r in resets])
        runs.append((final_start, time.monotonic(), None))

        # The printouts of each run, read with every reset value as a possible start.
        self.done, self.last, self.rounds = 0, [0, 0], []
        files = printout_files(self.sim.out)
        rows = TWO_FIELDS.read(files, [1, 1], [r[0] for r in resets])
        for row in rows:
            self.assertNotIn(None, row)
        every0 = [r[0] for r in rows]
        every1 = [r[1] for r in rows]
        self.assertEqual(every1, list(range(1, len(every1) + 1)), "VFc1 moved")
        stored = self.store()
        self.assertGreaterEqual(stored["VFc0"], every0[-1] + 1)
        self.assertEqual(stored["VFc1"], every1[-1] + 1)
        self.assertEqual(len(every0), len(set(every0)), "VFc0 printed a value twice")
        ok = {r[0] for r in resets if r[3]}
        refused = {r[0] for r in resets if not r[3]}
        jumps = [b for a, b in zip(every0, every0[1:]) if b != a + 1]
        for b in jumps:
            self.assertIn(b, ok, f"VFc0 jumped to {b}, no reset answered OK for it")
        self.assertFalse(set(every0) & refused, "a refused reset took effect")
        self.assertEqual(jumps, sorted(jumps), "a reset applied out of order")
        # Each reset answered OK is in effect at the next start, unless a later
        # one answered OK came before that start.
        starts = [r[0] for r in runs]
        for value, sent, answered, accepted in resets:
            if not accepted:
                continue
            later = [r for r in resets if r[3] and r[1] > answered]
            nxt = [s for s in starts if s > answered]
            if later and nxt and later[0][1] < nxt[0]:
                continue  # superseded before the printer started again
            self.assertIn(value, every0, f"reset to {value} answered OK but never in effect")
        print(f"resets: {len(ok)} in effect, {len(refused)} refused, {len(runs)} runs, {renewed} renewals, "
              f"{busy} printer commands refused while the editor held the store")
        self.assertEqual(len([m for m in self.p.messages() if m.get("ID") == "E11053"]), busy)
        self.assertGreaterEqual(renewed, 5, "the reservation was hardly renewed")
        self.assertTrue(refused, "no reset met a running print")
        self.assertTrue(ok, "no reset went through")
        self.assertGreaterEqual(len(self.refusals()), 1)


if __name__ == "__main__":
    unittest.main()
