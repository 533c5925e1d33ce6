"""A project's counts stay in its own store file on the line: a save under a
new name while printing takes the reservation along, a store file that exists
but cannot be read refuses the start until it is put right, and a full store
or statistics disk is answered as an error, told to the operator and stored by
the same command once there is room."""
import errno
import os
import random
import shutil
import stat
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET

from objectfiles import read_bytes
from printermanager import PrinterManager, wait_for
from test_printer_cycle import COUNTER_COLUMNS, END, Simulator, printout_files, project as label, read_pbm, trimmed
from test_printer_kills import TEXT_COUNTER, RecordingSimulator
from test_printer_power_cuts import RESERVE, Numbers

ERROR = b"Status=Error\n" + END
# One counter (identity VFc0) continuing from the store file, and a mark right
# of it that keeps the label as wide when the printer saves it (a save in
# printer mode narrows the label to its objects).
EDGE = """  <Object ObjectType="TextObject" ObjectName="Edge" x="110" y="0" w="10" h="16" AutoSize="1"
          Text="." FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1"/>
"""
LABEL = label(TEXT_COUNTER.format(i=0, x=0), EDGE, width=120)


def store_text(value):
    return f'<?xml version="1.0"?>\n<VF_Stored><VFc0 S1="{value}" S2="0" S3="0"/></VF_Stored>\n'


def mount_refused():
    return os.geteuid() != 0 or subprocess.run(["mount", "--help"], capture_output=True).returncode != 0


class StoreCase(unittest.TestCase):
    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True)
        self.addCleanup(self.m.close)
        self.numbers = Numbers()

    def path(self, name):
        return os.path.join(self.m.root, "projects", f"{name}.prj")

    def store(self, name):
        return os.path.join(self.m.root, "StorageDiskVar", "projects", f"{name}.sav")

    def put_project(self, name, stored=None):
        with open(self.path(name), "w") as f:
            f.write(LABEL)
        if stored is not None:
            os.makedirs(os.path.dirname(self.store(name)), exist_ok=True)
            with open(self.store(name), "w") as f:
                f.write(store_text(stored))

    def stored(self, name):
        return int(ET.parse(self.store(name)).getroot().find("VFc0").get("S1"))

    def send(self, *lines):
        return self.m.send(*lines)

    def open(self, name):
        self.assertEqual(self.send("CMD=11010", f"ProjectPath=projects/{name}.prj"), END)

    def printed(self, out, expected):
        """The counter value of each printout in order (None where unread)."""
        values = []
        for path in printout_files(out):
            box = trimmed({d for d in read_pbm(path)[2] if d[0] < COUNTER_COLUMNS})
            values.append(self.numbers.read(box, expected, RESERVE + 4))
            if values[-1] is not None:
                expected = values[-1] + 1
        return values

    def wait_printouts(self, n, timeout=60):
        wait_for(lambda: self.m.word("MadePrintouts") >= n, timeout=timeout, what=f"{n} printouts", every=0.001)

    def head(self):
        """The print head, triggering every 10 ms through every start and stop."""
        sim = Simulator(self.m, "--interval-ms", "10", "--stay")
        self.addCleanup(sim.finish)
        self.addCleanup(sim.proc.terminate)
        return sim

    def posted(self, code):
        return [x["Text"] for x in self.m.messages() if x["ID"] == code]


class SavedUnderANewNameWhilePrinting(StoreCase):
    def test_power_cuts_after_a_save_under_a_new_name(self):
        """20 runs: open the name the run before saved, print, save under a new
        name (11020) while printing, print on (some runs past the next renewal
        of the reservation, most not), power cut (SIGKILL). No number is printed
        twice across the runs of all names, and none is skipped beyond the
        reservation."""
        rng = random.Random(int(os.environ.get("TVQ_RENAME_SEED", "56")))
        self.put_project("r0", stored=1)
        runs = []
        expected = 1
        for run in range(20):
            self.m.clear_journals()
            self.m.start()
            self.open(f"r{run}")
            out = os.path.join(self.m.tmp, f"run{run}")
            sim = RecordingSimulator(self.m, out)
            base = self.m.word("MadePrintouts")
            self.assertEqual(self.send("CMD=10000"), END)
            before = rng.randint(1, 60)
            self.wait_printouts(base + before)
            self.assertFalse(os.path.exists(self.store(f"r{run + 1}")))
            self.assertEqual(self.send("CMD=11020", f"ProjectPath=projects/r{run + 1}.prj"), END)
            # The new name's store holds the reservation before the answer.
            self.assertGreater(self.stored(f"r{run + 1}"), expected + before, f"run {run}")
            after = rng.randint(RESERVE // 2 - 30, RESERVE // 2 + 60) if run % 5 == 4 else rng.randint(0, 60)
            self.wait_printouts(base + before + after)
            time.sleep(rng.uniform(0, 0.012))
            self.m.proc.kill()
            self.m.wait()
            sim.printed()
            values = self.printed(out, expected)
            self.assertTrue(values, f"run {run}: nothing printed")
            self.assertNotIn(None, values, f"run {run}: {values}")
            self.assertEqual(values, list(range(values[0], values[0] + len(values))), f"run {run}")
            self.assertGreater(self.stored(f"r{run + 1}"), values[-1], f"run {run}: store behind the print")
            runs.append(values)
            expected = self.stored(f"r{run + 1}")
        every = [v for values in runs for v in values]
        self.assertEqual(len(every), len(set(every)), "a number printed in two runs")
        for earlier, later in zip(runs, runs[1:]):
            self.assertGreater(later[0], earlier[-1])
            self.assertLessEqual(later[0] - earlier[-1] - 1, RESERVE, f"gap after {earlier[-1]}")

    def test_a_save_that_cannot_store_the_reservation_keeps_the_old_name(self):
        """A save under a new name whose store cannot be written (a folder stands
        where it goes) answers Status=Error while printing: the project keeps
        its name and its store, and the line goes on with it."""
        self.put_project("k", stored=1)
        self.m.start()
        self.open("k")
        sim = RecordingSimulator(self.m, os.path.join(self.m.tmp, "out"))
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(20)
        os.makedirs(self.store("blocked"))
        self.assertEqual(self.send("CMD=11020", "ProjectPath=projects/blocked.prj"), ERROR)
        self.assertFalse(os.path.exists(self.path("blocked")))
        self.assertTrue(self.posted("E11051"))
        self.wait_printouts(40)
        self.assertEqual(self.send("CMD=10002"), END)
        self.m.stop()
        sim.printed()
        values = self.printed(sim.out, 1)
        self.assertEqual(values, list(range(1, len(values) + 1)))
        self.assertEqual(self.stored("k"), values[-1] + 1)


class UnreadableStore(StoreCase):
    def test_start_refused_until_the_store_is_put_right(self):
        """A FIFO, an empty file, a torn file and a link in place of the store
        (which held 500): the start answers Status=Error and posts E11050 naming
        the project, the file stays as it was, nothing is printed. Put right
        (the file written again, or the link removed: a first run), the next
        start prints from the stored value (or the start value) without the
        project being opened again."""
        elsewhere = os.path.join(self.m.tmp, "elsewhere.sav")
        with open(elsewhere, "w") as f:
            f.write(store_text(9000))

        def fifo(path):
            os.mkfifo(path)

        def empty(path):
            open(path, "w").close()

        def torn(path):
            with open(path, "w") as f:
                f.write(store_text(700)[:40])

        def link(path):
            os.symlink(elsewhere, path)

        self.put_project("u", stored=500)
        self.m.start()
        self.open("u")
        sim = self.head()
        first = 500
        for plant in (fifo, empty, torn, link):
            with self.subTest(plant.__name__):
                os.remove(self.store("u"))
                plant(self.store("u"))
                kind = os.lstat(self.store("u")).st_mode
                posted = len(self.posted("E11050"))
                printed = sim.printouts()
                self.assertEqual(self.send("CMD=10000"), ERROR)
                texts = self.posted("E11050")
                self.assertEqual(len(texts), posted + 1)
                self.assertIn("projects/u.prj", texts[-1])
                self.assertEqual(stat.S_IFMT(os.lstat(self.store("u")).st_mode), stat.S_IFMT(kind))
                self.assertEqual((self.m.word("PrintReady0"), self.m.word("PrintReady1")), (0, 0))
                # A second start is refused the same way: the store is read again each time.
                self.assertEqual(self.send("CMD=10000"), ERROR)
                self.assertEqual(sim.printouts(), printed, "printed from an unreadable store")

                if plant is link:
                    # Removed: a first run. The counter goes on from where it
                    # stands, never back to a number this line printed.
                    os.remove(self.store("u"))
                else:
                    os.remove(self.store("u"))
                    with open(self.store("u"), "w") as f:
                        f.write(store_text(first))
                self.assertEqual(self.send("CMD=10000"), END)
                wait_for(lambda: sim.printouts() >= printed + 5, what="printouts after the store was put right")
                self.assertEqual(self.send("CMD=10002"), END)
                values = self.printed(sim.out, first)[printed:]
                self.assertEqual(values, list(range(first, first + len(values))))
                self.assertEqual(self.stored("u"), values[-1] + 1)
                first = values[-1] + 1
        with open(elsewhere) as f:
            self.assertEqual(f.read(), store_text(9000), "written through the link")


class Filler:
    """A small tmpfs mounted over a folder (its files copied in), which the
    test fills to its last page and empties again."""

    def __init__(self, case, folder, size="2m"):
        saved = folder + ".before"
        os.makedirs(folder, exist_ok=True)
        os.rename(folder, saved)
        os.makedirs(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0770", "tmpfs", folder], check=True)
        case.addCleanup(subprocess.run, ["umount", "-l", folder], check=True)
        for name in os.listdir(saved):
            src = os.path.join(saved, name)
            (shutil.copytree if os.path.isdir(src) else shutil.copy2)(src, os.path.join(folder, name))
        self.path = os.path.join(folder, ".filler")

    def fill(self):
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            for chunk in (65536, 4096, 1):
                try:
                    while True:
                        os.write(fd, b"\0" * chunk)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
        finally:
            os.close(fd)

    def empty(self):
        os.remove(self.path)


@unittest.skipIf(mount_refused(), "needs root to mount a tmpfs")
class FullDisks(StoreCase):
    def test_stop_on_a_full_store_disk(self):
        """A stop while the store's disk is full answers Status=Error and posts
        E11051; the store keeps the reservation (no number printed twice). Once
        there is room, the same stop stores the first number not printed."""
        self.put_project("f", stored=1)
        disk = Filler(self, os.path.join(self.m.root, "StorageDiskVar"))
        self.m.start()
        self.open("f")
        sim = RecordingSimulator(self.m, os.path.join(self.m.tmp, "out"))
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(30)
        disk.fill()
        self.assertEqual(self.send("CMD=10002"), ERROR)
        self.assertTrue(any("projects/f.prj" in t for t in self.posted("E11051")))
        reserved = self.stored("f")
        disk.empty()
        self.assertEqual(self.send("CMD=10002"), END)
        self.m.stop()
        sim.printed()
        values = self.printed(sim.out, 1)
        self.assertEqual(values, list(range(1, len(values) + 1)))
        self.assertGreater(reserved, values[-1])
        self.assertEqual(self.stored("f"), values[-1] + 1)

    def test_a_start_refused_for_a_full_disk_leaves_the_numbers(self):
        """A start whose reservation cannot be stored (the store's disk full)
        answers Status=Error with E11051 and prints nothing; once there is room
        the next start prints from the stored number, not from the
        reservation that was never stored."""
        self.put_project("g", stored=40)
        disk = Filler(self, os.path.join(self.m.root, "StorageDiskVar"))
        self.m.start()
        self.open("g")
        sim = self.head()
        disk.fill()
        self.assertEqual(self.send("CMD=10000"), ERROR)
        self.assertTrue(any("projects/g.prj" in t for t in self.posted("E11051")))
        self.assertEqual(self.send("CMD=10000"), ERROR)
        self.assertEqual(sim.printouts(), 0)
        self.assertEqual(self.stored("g"), 40)
        disk.empty()
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: sim.printouts() >= 5, what="printouts once there is room")
        self.assertEqual(self.send("CMD=10002"), END)
        values = self.printed(sim.out, 40)
        self.assertEqual(values, list(range(40, 40 + len(values))))

    def test_reset_on_a_full_store_disk(self):
        """15050 with the line stopped and the store's disk full: with must-edit
        values of object 0 it answers Status=Error, posts E11051 and leaves the
        store byte-identical (once there is room the same reset applies them);
        without must-edit values the field stays where it is: success, nothing
        written."""
        self.put_project("p", stored=700)
        with open(self.path("m"), "w") as f:
            f.write(LABEL.replace('LetterSpacing="1">', 'LetterSpacing="1" MustEdit="1">', 1))
        with open(self.store("m"), "w") as f:
            f.write(store_text(700))
        disk = Filler(self, os.path.join(self.m.root, "StorageDiskVar"))
        self.m.start()
        must = self.m.work_file("MustEdit.tmp")
        for name, must_edit in (("m", True), ("p", False)):
            with self.subTest(name):
                self.open(name)
                self.assertEqual(os.path.exists(must), must_edit)
                if must_edit:
                    with open(must) as f:
                        text = f.read()
                    self.assertIn('StartVal_1="1"', text)
                    with open(must, "w") as f:
                        f.write(text.replace('StartVal_1="1"', 'StartVal_1="500"'))
                before = read_bytes(self.store(name))
                posted = self.posted("E11051")
                disk.fill()
                self.assertEqual(self.send("CMD=15050"), ERROR if must_edit else END)
                self.assertEqual(read_bytes(self.store(name)), before)
                failures = self.posted("E11051")[len(posted):]
                self.assertEqual(len(failures), 1 if must_edit else 0, failures)
                self.assertTrue(all(f"projects/{name}.prj" in t for t in failures), failures)
                disk.empty()
                self.assertEqual(self.send("CMD=15050"), END)
                if must_edit:
                    self.assertEqual(self.stored(name), 500)
                else:
                    self.assertEqual(read_bytes(self.store(name)), before)

    def test_power_off_with_a_full_statistics_disk(self):
        """30000 while the statistics disk is full answers Status=Error, posts
        E1005 and does not halt: the count stays in the driver's page. Once
        there is room the same command stores it and halts."""
        self.put_project("s", stored=1)
        disk = Filler(self, self.m.info_dir)
        self.m.start()
        self.open("s")
        sim = RecordingSimulator(self.m, os.path.join(self.m.tmp, "out"))
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(30)
        self.assertEqual(self.send("CMD=10002"), END)
        made = self.m.word("MadePrintouts")
        disk.fill()
        halt = os.path.join(self.m.sysroot, "tmp", "halt")
        self.assertEqual(self.send("CMD=30000"), ERROR)
        self.assertTrue(self.posted("E1005"))
        self.assertFalse(os.path.exists(halt))
        self.assertEqual(self.m.word("MadePrintouts"), made, "the count left the page unstored")
        disk.empty()
        self.assertEqual(self.send("CMD=30000"), b"Status=OK\n" + END)
        self.assertTrue(os.path.exists(halt))
        self.assertEqual(self.m.word("MadePrintouts"), 0)
        self.m.wait()
        sim.printed()

    def test_a_minute_held_by_a_full_store_disk(self):
        """Printing every 10 ms while the store's disk is full: the line stops at
        the reservation, the cause is logged once (the log is not rotated away
        in a minute), and the line goes on once there is room."""
        self.put_project("h", stored=1)
        disk = Filler(self, os.path.join(self.m.root, "StorageDiskVar"))
        self.m.start()
        self.open("h")
        sim = self.head()
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(10)
        disk.fill()
        cause = "the variable-field store cannot be written"
        wait_for(lambda: cause in self.m.log(), timeout=60, what="the store's failure logged")
        wait_for(lambda: self.m.word("MadePrintouts") >= RESERVE - 10, timeout=60, what="the reservation printed")
        lines = len(self.m.log().splitlines())
        time.sleep(60)
        log = self.m.log()
        held = log.splitlines()[lines:]
        print(f"lines logged in a minute held: {len(held)}")
        self.assertEqual(log.count(cause), 1)
        self.assertEqual(log.count("Cannot write variable-field store file"), 1)
        self.assertFalse(os.path.exists(self.m.log_path + ".01"), "the log was rotated")
        self.assertLessEqual(len(held), 30, held[:40])
        self.assertLessEqual(self.m.word("MadePrintouts"), RESERVE, "printed past the reservation")
        self.assertEqual(len(self.posted("E11051")), 1)
        made = self.m.word("MadePrintouts")
        freed = time.monotonic()
        disk.empty()
        wait_for(lambda: self.m.word("MadePrintouts") > made, timeout=30, what="the line going on", every=0.001)
        print(f"the line went on {time.monotonic() - freed:.3f} s after the disk had room")
        self.assertIn("The variable-field store is written again", self.m.log())
        self.assertEqual(self.send("CMD=10002"), END)


if __name__ == "__main__":
    unittest.main()
