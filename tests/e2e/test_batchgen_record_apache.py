"""The record a killed batch leaves, through the real Apache: a second run stopped
(SIGTERM) before it changed anything, while it waits for the exchange lock or for the
manager to close the killed run's project, leaves the record as it was; the user's
next commands then close that project and write into none of the run's. And with
"tmp/locks" removed while a run goes on, the user's changes are refused as before,
and the run stops at its next row with its stop line."""
import fcntl
import os
import re
import shutil
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from batchapache import ROWS, BatchTestCase, program_below
from heldmanager import HeldManager
from objectfiles import alive

USER = ["CMD=1400 PosX=40 PosY=0 VF_TYPE=0",
        "CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=17 y=3 w=20 h=10",
        "CMD=1020 overwriteFile=0 Filename="]
FLOCK = 73  # x86-64: the run waits for a lock


def syscall(pid):
    try:
        with open(f"/proc/{pid}/syscall") as f:
            field = f.read().split()[0]
    except (OSError, IndexError):
        return None
    return int(field) if field.lstrip("-").isdigit() else None


class BatchRecordTest(BatchTestCase):
    def record_path(self):
        return os.path.join(self.m.root, "tmp", "editor", "tvq_editor-batch_openedProject")

    def start(self, folder):
        """Posts a batch; the poster thread and the batch's process id."""
        if os.path.exists(self.results_path):
            os.remove(self.results_path)  # an earlier run's
        poster = threading.Thread(target=lambda: self.gw.post(
            f"CSVFilePath=/editor/tmp/projects_template.csv Directory={folder} AlignToBottom=0",
            path="/cgi-bin/batchgen", timeout=300))
        poster.start()
        program = os.path.join(self.gw.server, "cgi-bin", "batchgen")
        deadline = time.monotonic() + 120  # bounded only so that a fault cannot hang the test
        pid = None
        while pid is None and time.monotonic() < deadline and poster.is_alive():
            pid = program_below(self.gw.proc.pid, program)
            time.sleep(0.005)
        self.assertIsNotNone(pid, "batchgen not found below the test's Apache")
        return poster, pid

    def end(self, poster, pid, sig=None):
        if sig is not None:
            os.kill(pid, sig)
        poster.join(300)
        self.assertFalse(poster.is_alive())
        deadline = time.monotonic() + 60
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertFalse(alive(pid))

    def wait_for(self, condition, what):
        deadline = time.monotonic() + 120
        while not condition():
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.005)

    def check_rows(self, folder, least):
        """Every project of the folder holds its own row alone; at least `least` of them."""
        base = os.path.join(self.m.root, "projects", folder)
        names = sorted(n for n in os.listdir(base) if n.endswith(".prj"))
        self.assertGreaterEqual(len(names), least)
        for name in names:
            objects = ET.parse(os.path.join(base, name)).getroot().findall("Object")
            self.assertEqual([(o.get("Text"), int(o.get("x"))) for o in objects],
                             [(f"Text {int(name[:-4])}", 0)], name)
        return len(names)

    @unittest.skipIf(os.uname().machine != "x86_64", "system call numbers of x86-64")
    def test_a_killed_runs_record_outlives_a_run_stopped_before_any_change(self):
        self.write_csv(ROWS)
        held = HeldManager(self.m)
        self.addCleanup(held.close)
        for k, way in enumerate(("waits for the exchange lock", "its close is carried out late",
                                 "its close is dropped")):
            with self.subTest(way):
                killed = f"Killed{k}"
                poster, pid = self.start(killed)
                self.wait_for(lambda: self.progress() >= 8, "no 8th row")
                self.end(poster, pid, signal.SIGKILL)
                with open(self.record_path(), "rb") as f:
                    record = f.read()

                lock = None
                if k == 0:
                    lock = os.open(os.path.join(self.m.root, "tmp", "locks", "editor-exchange.lock"), os.O_RDWR)
                    fcntl.flock(lock, fcntl.LOCK_EX)
                else:
                    held.arm(1050, 1, "runs" if k == 1 else "drops")
                try:
                    poster, pid = self.start(f"Second{k}")
                    if k == 0:
                        self.wait_for(lambda: syscall(pid) == FLOCK, "the run does not wait for the lock")
                    else:
                        self.assertTrue(held.held.wait(120), "the close was not held up")
                    self.end(poster, pid, signal.SIGTERM)
                finally:
                    if lock is not None:
                        os.close(lock)
                    held.release.set()
                if k > 0:
                    self.assertTrue(held.done.wait(120))
                self.assertTrue(self.results().endswith(f"Stopped on SIGTERM: 0 of {ROWS} rows made\nCompleted!\n"),
                                self.results()[-300:])
                with open(self.record_path(), "rb") as f:
                    self.assertEqual(f.read(), record)
                self.assertFalse(os.path.exists(os.path.join(self.m.root, "projects", f"Second{k}")))

                made = self.check_rows(killed, 7)
                for body in USER:
                    self.assertIsInstance(self.gw.command(body), dict)
                self.assertEqual(self.check_rows(killed, 7), made)
                self.assertFalse(os.path.exists(self.record_path()))
        self.assertNotIn("Sanitizer", self.gw.log())
        self.assertIsNone(self.m.proc.poll())

    def test_lock_folder_removed_while_a_run_goes_on(self):
        self.write_csv(ROWS)
        held = HeldManager(self.m)
        self.addCleanup(held.close)
        row = 5
        # The run waits in the middle of its 5th row (its second 2000), holding the
        # exchange lock and its mark, when the lock folder goes.
        held.arm(2000, 2 * row, "answered")
        poster, pid = self.start("Removed")
        try:
            self.assertTrue(held.held.wait(120), "the row was not held up")
            shutil.rmtree(os.path.join(self.m.root, "tmp", "locks"))
            # A fresh lock folder and exchange lock: the user's changes are still refused.
            for body in USER[:2]:
                self.assertEqual(self.gw.command(body), {"Status": "Error:BatchRunning"})
        finally:
            held.release.set()
        self.end(poster, pid)
        lines = self.results().split("\n")
        self.assertEqual(lines[-3:], [f"Stopped on a lost lock: {row} of {ROWS} rows made", "Completed!", ""])
        self.assertEqual(len(lines[:-3]), row + 1)  # the next row's line came before its lock
        self.assertFalse([l for l in lines if l.startswith("Error")])
        self.assertEqual(self.check_rows("Removed", row), row)
        self.assertFalse(os.path.exists(self.record_path()))
        self.assertNotIn("Sanitizer", self.gw.log())


if __name__ == "__main__":
    unittest.main()
