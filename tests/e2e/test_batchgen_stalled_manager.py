"""A batch whose manager stalls (SIGSTOP) in the middle of an exchange, through the
real Apache with its script limit lowered: the run ends at its own time limit, or on
the server's SIGTERM (then SIGKILL 3 s later), without waiting out the exchange, and
its results file ends with the stop line and the page's end marker; the projects
saved are whole and the next batch runs."""
import os
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from batchapache import ROWS, BatchServer, BatchTestCase, program_below
from objectfiles import alive
from projectfiles import xml_valid

SCRIPT_SECONDS = 25  # the server's script limit here: SIGTERM, then SIGKILL 3 s later
RECVFROM = 45  # x86-64: the batch waits for the manager's reply


class ServerLimits(BatchServer):
    """A server of its own with a lower script limit for batchgen and, when given, a
    lower time limit of batchgen's own."""

    def __init__(self, manager, name, batch_seconds=None):
        super().__init__(manager, name)
        self.batch_seconds = batch_seconds

    def block(self, text):
        limits = f'<Files "batchgen">\n    CGIDScriptTimeout {SCRIPT_SECONDS}\n'
        if self.batch_seconds:
            limits += f"    SetEnv TVQ_BATCH_SECONDS {self.batch_seconds}\n"
        return limits


def syscall(pid):
    """The number of the system call the process waits in; None when running or gone."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            field = f.read().split()[0]
    except (OSError, IndexError):
        return None
    return int(field) if field.lstrip("-").isdigit() else None


@unittest.skipIf(os.uname().machine != "x86_64", "system call numbers of x86-64")
class StalledManagerTest(BatchTestCase):
    def stalled_run(self, gw, folder):
        """Starts a batch, stops the manager once rows are being made and the batch
        waits for its reply, and waits for the request's end. The answer (None when
        the server gave none) and the batch's pid."""
        self.write_csv(ROWS)
        if os.path.exists(self.results_path):
            os.remove(self.results_path)  # an earlier run's
        outcome = {}

        def post():
            try:
                outcome["answer"] = gw.post(f"CSVFilePath=/editor/tmp/projects_template.csv Directory={folder} "
                                            "AlignToBottom=0", path="/cgi-bin/batchgen", timeout=120)
            except OSError as e:
                outcome["error"] = repr(e)

        poster = threading.Thread(target=post)
        poster.start()
        program = os.path.join(gw.server, "cgi-bin", "batchgen")
        manager = self.m.proc.pid
        pid = None
        stopped = False
        try:
            # Bounded only so that a fault cannot hang the test.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and poster.is_alive():
                if os.path.exists(self.results_path) and self.results().count("\n") >= 3:
                    pid = program_below(gw.proc.pid, program)
                    break
                time.sleep(0.02)
            self.assertIsNotNone(pid, "batchgen not found below the test's Apache")
            os.kill(manager, signal.SIGSTOP)
            stopped = True
            while time.monotonic() < deadline and syscall(pid) != RECVFROM and poster.is_alive():
                time.sleep(0.01)
            self.assertEqual(syscall(pid), RECVFROM, "the batch does not wait for the manager")
            poster.join(120)
            self.assertFalse(poster.is_alive())
            # The server may answer at its limit while the batch still ends.
            while alive(pid) and time.monotonic() < deadline + 60:
                time.sleep(0.02)
            self.assertFalse(alive(pid))
        finally:
            if stopped:
                os.kill(manager, signal.SIGCONT)
        return outcome.get("answer"), pid

    def check_stopped(self, folder, reason):
        """The results file ends with the stop line and the end marker; the rows named
        before it were made, and the row in flight only when the manager had saved it
        before it stopped."""
        made, progress, _ = self.read_stopped(folder, reason)
        self.assertIn(made, (len(progress) - 1, len(progress)))
        self.assertGreater(made, 0)
        return made

    def check_projects(self, folder, made, rows=ROWS):
        """Once the next command has settled what the run left: the projects the stop
        line counts, each with its own row, and no other."""
        base = os.path.join(self.m.root, "projects", folder)
        width = len(str(rows))
        names = sorted(n for n in os.listdir(base) if n.endswith(".prj"))
        expected = [str(i).zfill(width) + ".prj" for i in range(1, made + 1)]
        self.assertEqual(names, expected)
        for i, name in enumerate(names, 1):
            path = os.path.join(base, name)
            self.assertTrue(xml_valid(path), path)
            objects = ET.parse(path).getroot().findall("Object")
            self.assertEqual([o.get("Text") for o in objects], [f"Text {i}"], path)

    def check_next_batch_runs(self, gw):
        self.write_csv(3)
        status, _ = gw.post("CSVFilePath=/editor/tmp/projects_template.csv Directory=Next AlignToBottom=0",
                            path="/cgi-bin/batchgen", timeout=120)
        self.assertEqual(status, 200)
        self.assertEqual(self.results(), "".join(f"{i}/3 - Next/{i}.prj - Text {i}\n" for i in (1, 2, 3)) +
                         "Completed!\n")
        self.check_projects("Next", 3, 3)

    def test_manager_stalled_across_the_time_limit(self):
        # The run's limit comes while the exchange waits, before the server's.
        gw = ServerLimits(self.m, "stall-limit", batch_seconds=SCRIPT_SECONDS - 10).prepare().start()
        self.addCleanup(gw.stop)
        answer, _ = self.stalled_run(gw, "Stalled")
        made = self.check_stopped("Stalled", "Stopped at the time limit")
        self.assertIsNotNone(answer)
        status, text = answer
        self.assertEqual(status, 200, text[:300])
        self.assertIn(self.results().split("\n")[-3], text.decode())
        self.check_next_batch_runs(gw)
        self.check_projects("Stalled", made)
        self.assertNotIn("Sanitizer", gw.log())

    def test_server_sigterm_while_the_exchange_waits(self):
        # The server's limit comes while the exchange waits: its SIGTERM ends the run.
        gw = ServerLimits(self.m, "stall-sigterm").prepare().start()
        self.addCleanup(gw.stop)
        _, pid = self.stalled_run(gw, "Terminated")
        made = self.check_stopped("Terminated", "Stopped on SIGTERM")
        self.check_next_batch_runs(gw)
        self.check_projects("Terminated", made)
        self.assertNotIn("Sanitizer", gw.log())


if __name__ == "__main__":
    unittest.main()
