"""No write waits on another process at a file it writes. A printer manager
prints at a 5 ms trigger while another process holds, one after another: the
temporary name of the store, of "printer.msg" and of every statistics file; the
lock files of the store, of "printer.msg" and of the open project; and a
reader's flock on the open project. Meanwhile the line stores its reservations
and commands write those files. No trigger finds no label, every command answers
within its bound and every number prints once. Then the editor's 1020, the
printer's 11020 and the gateway's users and groups changes save at once under a
reader's flock and with their temporary names held."""
import fcntl
import os
import signal
import time
import unittest
import xml.etree.ElementTree as ET

from crashpoints import temporary_name
from loginfixtures import level_logged_in, run_as
from printermanager import PrinterManager, wait_for
from test_printer_cycle import COUNTER, END, Simulator, counter_box, drawn, project, signal_to
from test_printer_message_lock import LockHolder
from test_printer_message_posts import lock_file_name
from test_printer_store_home import ERROR
from tvqmanager import Manager

# Longer than a reservation lasts at a 5 ms trigger (half of 1000 labels): a store
# write that waited for the holder would leave the line without labels.
HOLD_S = 6.0
# A lock that every writer of the file takes is held for less: a line whose
# counts cannot be stored for longer holds, as it should, and says why.
LOCK_HOLD_S = 1.0
# No command may take longer; one that waited for a holder takes HOLD_S or more.
ANSWER_BOUND_S = 2.0


class Held:
    """Flocks held on files until closed: `how` LOCK_EX for a write at work or a
    stranger at a temporary name or a lock file (the file made where missing and
    removed after when made), LOCK_SH for a reader of a file."""

    def __init__(self, paths, how=fcntl.LOCK_EX):
        self.files, self.made = [], []
        for path in paths:
            if not os.path.exists(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                self.made.append(path)
            f = open(path, "a+")
            fcntl.flock(f, how | fcntl.LOCK_NB)
            self.files.append(f)

    def close(self):
        for f in self.files:
            f.close()
        for path in self.made:
            if os.path.exists(path):
                os.remove(path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def lock_file(root, relative):
    """The lock file of a file of the data root, as the lock routine names it."""
    return os.path.join(root, "tmp", "locks", lock_file_name(relative))


class PrintingWhileOthersHold(unittest.TestCase):
    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True)
        self.addCleanup(self.m.close)
        self.m.start()
        self.addCleanup(self.m.stop)
        self.project = os.path.join(self.m.root, "projects", "c.prj")
        self.store = os.path.join(self.m.root, "StorageDiskVar", "projects", "c.sav")
        self.statistics = [os.path.join(folder, name)
                           for folder in (self.m.info_dir, self.m.backup_dir, self.m.user_dir)
                           for name in ("InfoReport.xml", "ServiceInfoReport.xml", "UserInfoReport.xml")]
        self.answers = []  # (command, seconds, answer)

    def send(self, *lines):
        start = time.monotonic()
        answer = self.m.send(*lines)
        self.answers.append((lines[0], time.monotonic() - start, answer))
        return answer

    def codes(self):
        return [x.get("ID") for x in self.m.messages()]

    def during(self, seconds, sim, *steps):
        """Runs each step (a callable) once, then probes the manager until `seconds`
        have passed since the start, the line printing all along."""
        start, printed = time.monotonic(), sim.printouts()
        for step in steps:
            step()
        while time.monotonic() - start < seconds:
            self.assertEqual(self.send("CMD=35000"), END)
            time.sleep(0.05)
        self.assertGreater(sim.printouts(), printed + seconds * 50, "the line stopped printing")

    def test_the_line_prints_on_whoever_holds_its_files(self):
        self.assertEqual(self.m.open_project(project(COUNTER)), END)
        sim = Simulator(self.m, "--interval-ms", "5")
        self.addCleanup(sim.proc.kill)
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: sim.printouts() >= 200, what="200 printouts")

        # The store's temporary name: the reservations are stored all the same.
        held = Held([temporary_name(self.store)])
        self.during(HOLD_S, sim)
        held.close()
        self.assertNotIn("E11054", self.codes())

        # Printer.msg's temporary name: a warning is posted while it is held.
        held = Held([temporary_name(self.m.msg_path)])
        self.during(HOLD_S, sim, lambda: self.m.set_word("PrintError", 16),
                    lambda: signal_to(self.m, signal.SIGUSR2),  # the driver's event: W99200
                    lambda: wait_for(lambda: "W99200" in self.codes(), timeout=ANSWER_BOUND_S,
                                     what="the warning posted"))
        held.close()

        # Every statistics file's temporary name: a statistics refresh writes them.
        before = {path: os.stat(path).st_mtime_ns for path in self.statistics if os.path.exists(path)}
        held = Held([temporary_name(path) for path in self.statistics])
        self.during(HOLD_S, sim, lambda: self.assertEqual(self.send("CMD=30030", "ReportCmd=8"), END))
        held.close()
        self.assertTrue(before)
        self.assertTrue(any(os.stat(path).st_mtime_ns != t for path, t in before.items()), "no statistics written")

        # A reader's flock on the open project: the save goes at once.
        saved = os.stat(self.project).st_mtime_ns
        held = Held([self.project], fcntl.LOCK_SH)
        self.during(HOLD_S, sim, lambda: self.assertEqual(self.send("CMD=11020", "ProjectPath=projects/c.prj"), END))
        held.close()
        self.assertNotEqual(os.stat(self.project).st_mtime_ns, saved)

        # The open project's own lock, which another save holds: 11020 answers its
        # error at once, and saves once it is free.
        held = Held([lock_file(self.m.root, "projects/c.prj")])
        self.during(HOLD_S, sim,
                    lambda: self.assertEqual(self.send("CMD=11020", "ProjectPath=projects/c.prj"), ERROR))
        held.close()
        self.assertIn("E10105", self.codes())
        self.assertEqual(self.send("CMD=11020", "ProjectPath=projects/c.prj"), END)

        # The lock files of the store and of printer.msg, each held for less than
        # a reservation lasts.
        held = Held([lock_file(self.m.root, "StorageDiskVar/projects/c.sav")])
        self.during(LOCK_HOLD_S, sim)
        held.close()
        holder = LockHolder(self.m, self.m.msg_path)
        try:
            self.during(LOCK_HOLD_S, sim, lambda: self.assertEqual(self.send("CMD=30030", "ReportCmd=8"), END))
        finally:
            holder.release()
        self.during(1.0, sim)

        self.assertEqual(self.send("CMD=10002"), END)
        counts = sim.finish()
        self.assertEqual(counts["not_ready_on_time"], "0", counts)
        slow = [(cmd, round(s, 2)) for cmd, s, _ in self.answers if s > ANSWER_BOUND_S]
        self.assertEqual(slow, [])
        # Every number once, in order.
        rasters = sim.rasters()
        self.assertEqual(len(rasters), int(counts["printed"]))
        shapes = {drawn(str(v)): v for v in range(1, len(rasters) + 1)}
        values = [shapes.get(counter_box(p)) for p in rasters]
        self.assertEqual(values, list(range(1, len(rasters) + 1)))
        stored = ET.parse(self.store).getroot().find("VFcnt").get("S1")
        self.assertEqual(int(stored), len(rasters) + 1)


class SavesWhileOthersHold(unittest.TestCase):
    """The editor's 1020 and the gateway's users and groups changes, each with a
    reader's flock on its file and its first temporary names held."""

    def test_each_saves_at_once(self):
        m = Manager()
        self.addCleanup(m.close)
        root = m.root
        level_logged_in(root)
        m.start()
        self.addCleanup(m.stop)
        self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/e"), END)
        self.assertEqual(m.send("CMD=1020", "ProjectPath=projects/e"), END)

        cases = [
            ("1020", "projects/e.prj", lambda: m.send("CMD=1400", "POS=5 5") == END and
             m.send("CMD=1020", "ProjectPath=projects/e") == END),
            ("20400", "etc/var/Users.xml", lambda: run_as(
                m, "CMD=20400 id=9 mode=add login=new passwd=pw groups=g3 image=") == [["Status", "OK"]]),
            ("20403", "etc/static/Groups.xml", lambda: run_as(
                m, "CMD=20403 id=gN mode=add name=New image=") == [["Status", "OK"]]),
        ]
        for name, relative, save in cases:
            with self.subTest(name):
                path = os.path.join(root, relative)
                before = read(path)
                reader = Held([path], fcntl.LOCK_SH)
                strangers = Held([temporary_name(path, slot) for slot in (0, 1, 2)])
                try:
                    start = time.monotonic()
                    self.assertTrue(save())
                    took = time.monotonic() - start
                    self.assertNotEqual(read(path), before)
                finally:
                    reader.close()
                    strangers.close()
                self.assertLess(took, ANSWER_BOUND_S)
        self.assertEqual(ET.parse(os.path.join(root, "etc/var/Users.xml")).getroot().find("User[@id='9']").get("login"),
                         "new")
        self.assertIsNotNone(ET.parse(os.path.join(root, "etc/static/Groups.xml")).getroot().find("Group[@id='gN']"))


if __name__ == "__main__":
    unittest.main()
