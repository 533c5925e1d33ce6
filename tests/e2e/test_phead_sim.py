"""The print-head simulator ends on SIGTERM also while it catches up with long driver
journals (a manager that ran for a long time before the simulator started)."""
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

from headsim import make_long_journals, start, wait_handler
from tvqmanager import BIN_DIR

SIM = os.path.join(BIN_DIR, "phead-sim")


class CatchUpTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tvq-phead-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_sigterm_ends_the_catch_up(self):
        # 20,000 control lines and a 16 MB parameters journal: the catch-up takes far
        # longer than one signal's way. The run ends before the last control line.
        control = make_long_journals(SIM, self.root)
        proc = start(SIM, self.root)
        try:
            wait_handler(proc)
            proc.send_signal(signal.SIGTERM)
            out, _ = proc.communicate(timeout=120)  # guards against a hang only
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn("printed=0 ", out)
        with open(control) as f:
            self.assertNotIn("(D0110)", f.read())

    def test_caught_up_simulator_follows_the_journals(self):
        # The same reading, small enough to finish: the last lines of both journals hold.
        control = make_long_journals(SIM, self.root, control_lines=200, parameters_bytes=1 << 20)
        proc = start(SIM, self.root)
        text = ""
        try:
            while proc.poll() is None:
                with open(control) as f:
                    text = f.read()
                if "(D0110)" in text:
                    break
                time.sleep(0.01)
            self.assertIn("Current project:projects/last.prj\n", text)
            proc.send_signal(signal.SIGTERM)
            out, _ = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, out)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
