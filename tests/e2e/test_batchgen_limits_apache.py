"""A batch that the web server would cut, through the real Apache: batchgen ends it
itself, at its time limit (lowered for the test through the server's configuration)
or on SIGTERM (what the server sends at its script limit), with its stop line and the
page's end marker; the projects made are whole and the next batch runs."""
import os
import re
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import set_lock, write_users
from projectfiles import xml_valid
from tvqgateway import Gateway, GatewayTestCase

ROWS = 20000  # far more than either run gets through
LIMIT_SECONDS = 2
STOP_LINE = re.compile(r"^(Stopped at the time limit|Stopped on SIGTERM): (\d+) of (\d+) rows made$")


class LimitedGateway(Gateway):
    """A server of its own whose configuration hands batchgen a lower time limit."""

    def __init__(self, manager):
        super().__init__(manager)
        self.server = os.path.join(manager.tmp, "limited-server")
        self.error_log = os.path.join(self.server, "logs", "error.log")

    def prepare(self, port=None):
        super().prepare(port)
        with open(self.conf, encoding="utf-8") as f:
            text = f.read()
        block = '<Files "batchgen">\n    CGIDScriptTimeout 600\n'
        assert block in text, "batchgen's block not found"
        text = text.replace(block, block + f"    SetEnv TVQ_BATCH_SECONDS {LIMIT_SECONDS}\n")
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write(text)
        return self


def descendants(pid):
    """The process ids below `pid`."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def program_below(pid, program):
    """The one process below `pid` that runs `program` (its own helpers not counted)."""
    runs = []
    for p in descendants(pid):
        try:
            if os.readlink(f"/proc/{p}/exe") == program:
                runs.append(p)
        except OSError:
            pass
    top = [p for p in runs if not any(p in descendants(q) for q in runs)]
    return top[0] if len(top) == 1 else None


class BatchLimitsTest(GatewayTestCase):
    users = staticmethod(write_users)

    def setUp(self):
        set_lock(self.m.root, "127.0.0.1\nanna\n5")
        self.tmp = os.path.join(self.m.root, "tmp", "editor", "tmp")
        self.results_path = os.path.join(self.tmp, "project_generator_results")

    def tearDown(self):
        set_lock(self.m.root, None)

    def write_csv(self, rows):
        with open(os.path.join(self.tmp, "projects_template.csv"), "w") as f:
            f.write("".join(f"{i};Text {i};{(5, 7, 12)[i % 3]}\n" for i in range(1, rows + 1)))

    def batch(self, folder, gw=None):
        status, answer = (gw or self.gw).post(
            f"CSVFilePath=/editor/tmp/projects_template.csv Directory={folder} AlignToBottom=0",
            path="/cgi-bin/batchgen", timeout=900)
        return status, answer.decode()

    def results(self):
        with open(self.results_path) as f:
            return f.read()

    def check_stopped(self, folder, reason, answer):
        """The results file of a cut run: progress lines, the stop line, the end
        marker; every row named was made, whole, and nothing else."""
        lines = self.results().split("\n")
        self.assertEqual(lines[-2:], ["Completed!", ""], lines[-4:])
        stop = STOP_LINE.match(lines[-3])
        self.assertIsNotNone(stop, lines[-3])
        self.assertEqual((stop.group(1), int(stop.group(3))), (reason, ROWS))
        made = int(stop.group(2))
        progress = lines[:-3]
        width = len(str(ROWS))
        self.assertEqual(progress, [f"{i}/{ROWS} - {folder}/{str(i).zfill(width)}.prj - Text {i}"
                                    for i in range(1, len(progress) + 1)])
        # Only whole rows count: the row whose line was written last was finished,
        # or its exchange was the one the stop ended.
        self.assertIn(made, (len(progress) - 1, len(progress)))
        self.assertGreater(made, 0)
        self.assertLess(made, ROWS)
        self.assertIn(lines[-3], answer)
        base = os.path.join(self.m.root, "projects", folder)
        names = sorted(n[:-len(".prj")] for n in os.listdir(base) if n.endswith(".prj"))
        # A save the stop ended while the manager made it is whole all the same.
        self.assertIn(names, ([str(i).zfill(width) for i in range(1, made + 1)],
                              [str(i).zfill(width) for i in range(1, made + 2)]))
        for i, name in enumerate(names, 1):
            path = os.path.join(base, name + ".prj")
            self.assertTrue(xml_valid(path), path)
            objects = ET.parse(path).getroot().findall("Object")
            self.assertEqual([o.get("Text") for o in objects], [f"Text {i}"], path)

    def check_next_batch_runs(self, gw=None):
        self.write_csv(3)
        status, _ = self.batch("Next", gw)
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
        self.check_next_batch_runs(gw)
        self.assertNotIn("Sanitizer", gw.log())

    def test_run_ends_on_sigterm(self):
        self.write_csv(ROWS)
        outcome = {}

        def post():
            outcome["answer"] = self.batch("Terminated")

        if os.path.exists(self.results_path):
            os.remove(self.results_path)  # an earlier run's
        poster = threading.Thread(target=post)
        poster.start()
        program = os.path.join(self.gw.server, "cgi-bin", "batchgen")
        pid = None
        # Wait for the run to be under way (bounded only so that a fault cannot hang the test).
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and poster.is_alive():
            if os.path.exists(self.results_path) and self.results().count("\n") >= 5:
                pid = program_below(self.gw.proc.pid, program)
                break
            time.sleep(0.05)
        self.assertIsNotNone(pid, "batchgen not found below the test's Apache")
        os.kill(pid, signal.SIGTERM)
        poster.join(300)
        self.assertFalse(poster.is_alive())
        status, answer = outcome["answer"]
        self.assertEqual(status, 200, answer[:300])
        self.check_stopped("Terminated", "Stopped on SIGTERM", answer)
        self.check_next_batch_runs()
        self.assertNotIn("Sanitizer", self.gw.log())
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    unittest.main()
