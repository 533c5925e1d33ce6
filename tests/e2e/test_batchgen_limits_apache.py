"""A batch that the web server would cut, through the real Apache: batchgen ends it
itself, at its time limit (lowered for the test through the server's configuration)
or on SIGTERM (what the server sends at its script limit), with its stop line and the
page's end marker; the projects made are whole and the next batch runs."""
import os
import random
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from batchapache import ROWS, BatchServer, BatchTestCase, program_below
from projectfiles import xml_valid

LIMIT_SECONDS = 2


class LimitedGateway(BatchServer):
    """A server of its own whose configuration hands batchgen a lower time limit."""

    def __init__(self, manager):
        super().__init__(manager, "limited-server")

    def block(self, text):
        return text + f"    SetEnv TVQ_BATCH_SECONDS {LIMIT_SECONDS}\n"


class BatchLimitsTest(BatchTestCase):
    def batch(self, folder, gw=None):
        status, answer = (gw or self.gw).post(
            f"CSVFilePath=/editor/tmp/projects_template.csv Directory={folder} AlignToBottom=0",
            path="/cgi-bin/batchgen", timeout=900)
        return status, answer.decode()

    def check_stopped(self, folder, reason, answer, some_made=True):
        """The results file of a cut run: progress lines, the stop line, the end
        marker; every row named was made, whole, and nothing else (and, when
        `some_made`, at least one row)."""
        made, progress, stop_line = self.read_stopped(folder, reason)
        width = len(str(ROWS))
        # Only whole rows count: the row whose line was written last was finished,
        # or its exchange was the one the stop ended.
        self.assertIn(made, (len(progress) - 1, len(progress)))
        if some_made:
            self.assertGreater(made, 0)
        self.assertLess(made, ROWS)
        self.assertIn(stop_line, answer)
        base = os.path.join(self.m.root, "projects", folder)
        # (A run cut before its first row may not have made its folder.)
        files = os.listdir(base) if made > 0 or os.path.isdir(base) else []
        names = sorted(n[:-len(".prj")] for n in files if n.endswith(".prj"))
        # A save the stop ended while the manager made it is whole all the same.
        self.assertIn(names, ([str(i).zfill(width) for i in range(1, made + 1)],
                              [str(i).zfill(width) for i in range(1, made + 2)]))
        for i, name in enumerate(names, 1):
            path = os.path.join(base, name + ".prj")
            self.assertTrue(xml_valid(path), path)
            objects = ET.parse(path).getroot().findall("Object")
            self.assertEqual([o.get("Text") for o in objects], [f"Text {i}"], path)

    def check_next_batch_runs(self):
        self.write_csv(3)
        status, _ = self.batch("Next")
        self.assertEqual(status, 200)
        self.assertEqual(self.results(), "".join(f"{i}/3 - Next/{i}.prj - Text {i}\n" for i in (1, 2, 3)) +
                         "Completed!\n")

    def test_run_ends_before_the_time_limit(self):
        gw = LimitedGateway(self.m).prepare().start()
        self.addCleanup(gw.stop)
        self.write_csv(ROWS)
        status, answer = self.batch("Limited", gw)
        self.assertEqual(status, 200, answer[:300])
        self.check_stopped("Limited", "Stopped at the time limit", answer)
        # (On the server without the short limit: three rows in it are a matter of speed.)
        self.check_next_batch_runs()
        self.assertNotIn("Sanitizer", gw.log())

    def test_short_runs_cut_at_their_limit_end_with_their_stop_line(self):
        # The limit falls at any point of a row; in every other run the manager is held
        # up (SIGSTOP) over it, so that it ends an exchange with the manager.
        gw = LimitedGateway(self.m).prepare().start()
        self.addCleanup(gw.stop)
        self.write_csv(ROWS)
        rng = random.Random(6)
        for k in range(20):
            with self.subTest(run=k):
                outcome = {}
                if os.path.exists(self.results_path):
                    os.remove(self.results_path)  # an earlier run's
                poster = threading.Thread(target=lambda: outcome.update(answer=self.batch(f"Short{k}", gw)))
                poster.start()
                if k % 2:
                    # Once a row is made (bounded only so that a fault cannot hang the test).
                    deadline = time.monotonic() + 300
                    while poster.is_alive() and time.monotonic() < deadline and self.progress() < 2:
                        time.sleep(0.005)
                    time.sleep(rng.uniform(0, 0.3))
                    self.m.send_signal(signal.SIGSTOP)
                try:
                    poster.join(300)
                finally:
                    self.m.send_signal(signal.SIGCONT)
                self.assertFalse(poster.is_alive())
                status, answer = outcome["answer"]
                self.assertEqual(status, 200, answer[:300])
                # (A run not held may make no row in its two seconds on a busy machine.)
                self.check_stopped(f"Short{k}", "Stopped at the time limit", answer, some_made=k % 2 == 1)
        self.assertNotIn("Sanitizer", gw.log())

    def terminate_run(self, folder, rows_made, pause, hold=False):
        """Runs a batch into `folder` and sends batchgen SIGTERM `pause` seconds after
        its progress shows `rows_made` rows, with the manager held up (SIGSTOP) from
        just before when `hold`; the batch's (status, answer)."""
        outcome = {}
        if os.path.exists(self.results_path):
            os.remove(self.results_path)  # an earlier run's
        poster = threading.Thread(target=lambda: outcome.update(answer=self.batch(folder)))
        poster.start()
        program = os.path.join(self.gw.server, "cgi-bin", "batchgen")
        pid = None
        # Wait for the run to be under way (bounded only so that a fault cannot hang the test).
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and poster.is_alive():
            if os.path.exists(self.results_path) and self.results().count("\n") >= rows_made:
                time.sleep(pause)
                pid = program_below(self.gw.proc.pid, program)
                break
            time.sleep(0.005)
        self.assertIsNotNone(pid, "batchgen not found below the test's Apache")
        if hold:
            self.m.send_signal(signal.SIGSTOP)
            time.sleep(0.1)  # batchgen is waiting for an answer
        try:
            os.kill(pid, signal.SIGTERM)
            poster.join(300)
        finally:
            self.m.send_signal(signal.SIGCONT)
        self.assertFalse(poster.is_alive())
        return outcome["answer"]

    def test_short_runs_cut_on_sigterm_end_with_their_stop_line(self):
        self.write_csv(ROWS)
        rng = random.Random(5)
        for k in range(20):
            with self.subTest(run=k):
                status, answer = self.terminate_run(f"Term{k}", rng.randint(2, 30), rng.uniform(0, 0.05),
                                                    hold=k % 2 == 1)
                self.assertEqual(status, 200, answer[:300])
                self.check_stopped(f"Term{k}", "Stopped on SIGTERM", answer)
        self.assertNotIn("Sanitizer", self.gw.log())
        self.assertIsNone(self.m.proc.poll())

    def test_run_ends_on_sigterm(self):
        self.write_csv(ROWS)
        status, answer = self.terminate_run("Terminated", 5, 0)
        self.assertEqual(status, 200, answer[:300])
        self.check_stopped("Terminated", "Stopped on SIGTERM", answer)
        self.check_next_batch_runs()
        self.assertNotIn("Sanitizer", self.gw.log())
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    unittest.main()
