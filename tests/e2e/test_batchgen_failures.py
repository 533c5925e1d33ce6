"""batchgen's stops: each with its message, exit status and results file, against
the real manager where the manager's own behaviour matters. The manager keeps
running throughout."""
import os
import shutil
import signal
import subprocess
import threading
import time
import unittest

from batchstandin import StandIn
from gatewayfixtures import set_lock, write_users
from tvqmanager import BIN_DIR, END, Manager

BATCHGEN = os.path.join(BIN_DIR, "batchgen")
HEADER = b"Content-type: text/html\n\n"
ROWS = "a;Hello;16\nb;World;7\n"


class BatchFailuresTest(unittest.TestCase):
    def setUp(self):
        self.m = Manager()
        self.root = self.m.root
        self.upload = os.path.join(self.root, "tmp", "editor", "tmp")
        os.makedirs(self.upload, exist_ok=True)
        self.results = os.path.join(self.upload, "project_generator_results")
        self.csv = os.path.join(self.upload, "projects_template.csv")
        with open(self.csv, "w") as f:
            f.write(ROWS)

    def tearDown(self):
        if self.m.proc:
            self.assertIsNone(self.m.proc.poll(), "the manager ended")
            self.m.stop()
        self.m.close()

    def batch(self, args=(), body=None, cgi=False, remote="127.0.0.1", timeout=300):
        env = dict(self.m.env())
        for k in ("GATEWAY_INTERFACE", "CONTENT_LENGTH", "REMOTE_ADDR"):
            env.pop(k, None)
        if cgi:
            env["GATEWAY_INTERFACE"] = "CGI/1.1"
            env["REMOTE_ADDR"] = remote
            if body is not None:
                env["CONTENT_LENGTH"] = str(len(body))
        p = subprocess.run([BATCHGEN, *args], input=(body or "").encode(), env=env,
                           capture_output=True, timeout=timeout)
        return p.returncode, p.stdout

    def results_text(self):
        with open(self.results) as f:
            return f.read()

    def test_stops_before_any_row(self):
        os.makedirs(os.path.join(self.upload, "adir"))
        cases = [
            # name, arguments, exit status, message (None: no stop message), results file
            ("CSV missing", ["-d", "/nonexistent.csv", "D", "0"], 255, "CSV File not exists", "stop"),
            ("a folder in its place", ["-d", os.path.join(self.upload, "adir"), "D", "0"], 254,
             "Can't open CSV file", "stop"),
            ("-d with two values", ["-d", self.csv, "D"], 251, None, ""),
            ("Directory ../x", ["-d", self.csv, "../x", "0"], 249, "Bad directory", "stop"),
            ("manager absent", ["-d", self.csv, "D", "0"], 253, "Project not created", "stop"),
        ]
        for name, args, rc, message, results in cases:
            with self.subTest(name):
                with open(self.results, "w") as f:
                    f.write("old")
                got_rc, out = self.batch(args)
                self.assertEqual(got_rc, rc, out)
                if message:
                    self.assertTrue(out.endswith(message.encode() + b"\n"), out)
                    self.assertTrue(self.results_text().endswith(message + "\nCompleted!\n"))
                else:
                    self.assertEqual(self.results_text(), results)
        self.assertIn(b"Usage: " + BATCHGEN.encode() + b" -d CSVFile Directory AlignToBottom\n",
                      self.batch(["-d", self.csv, "D"])[1])

    def test_version_and_results_file(self):
        with open(self.results, "w") as f:
            f.write("kept")
        self.assertEqual(self.batch(["-v"]), (1, HEADER + b"batchgen version: 1.0\n"))
        self.assertEqual(self.results_text(), "kept")
        os.remove(self.results)
        os.makedirs(self.results)
        self.assertEqual(self.batch(["-d", self.csv, "D", "0"]), (250, HEADER + b"Can't open output file\n"))

    def test_web_requests(self):
        write_users(self.root)
        standin = StandIn(self.root)
        try:
            body = "CSVFilePath=/editor/tmp/projects_template.csv Directory=W AlignToBottom=0"
            held = "127.0.0.1\nanna\n5"
            cases = [
                # name, body, lock, arguments, exit status, message, last results lines (None: untouched)
                ("no CONTENT_LENGTH", None, held, [], 0, None, None),
                ("no login", body, None, [], 248, "Error:NotLoggedIn", None),
                ("another address's lock", body, "127.0.0.2\nanna\n5", [], 248, "Error:NotLoggedIn", None),
                ("CSV path outside", "CSVFilePath=/editor/../../etc/x Directory=W AlignToBottom=0",
                 held, [], 255, "CSV File not exists", None),
                ("CSV path in the work folder", "CSVFilePath=/editor/Object.tmp Directory=W AlignToBottom=0",
                 held, [], 255, "CSV File not exists", None),
                ("bad directory", "CSVFilePath=/editor/tmp/projects_template.csv Directory=../x AlignToBottom=0",
                 held, [], 249, "Bad directory", None),
                ("request too long", body + " x=" + "y" * 1000, held, [], 249, "Request too long", None),
                # A query string without "=" reaches the arguments: not looked at under the server.
                ("?-d+... query string", None, held, ["-d", self.csv, "Q", "0"], 0, None, None),
                ("run", body, held, [], 0, None, "2/2 - W/b.prj - World\nCompleted!\n"),
            ]
            for name, b, lock, args, rc, message, tail in cases:
                with self.subTest(name):
                    set_lock(self.root, lock)
                    with open(self.results, "w") as f:
                        f.write("earlier run\n")
                    frames = len(standin.frames)
                    got_rc, out = self.batch(args, body=b, cgi=True)
                    self.assertEqual(got_rc, rc, out)
                    if message:
                        self.assertEqual(out, HEADER + message.encode() + b"\n")
                    if tail is None:
                        self.assertEqual(self.results_text(), "earlier run\n")
                        self.assertEqual(len(standin.frames), frames)  # nothing sent
                    else:
                        self.assertTrue(self.results_text().endswith(tail), self.results_text())
        finally:
            standin.close()

    def test_refusals_answer_at_once_and_touch_nothing(self):
        write_users(self.root)
        fifo = os.path.join(self.upload, "fifo.csv")
        os.mkfifo(fifo)
        os.makedirs(os.path.join(self.upload, "adir"))
        body = "CSVFilePath=/editor/tmp/{} Directory=W AlignToBottom=0"
        held = "127.0.0.1\nanna\n5"
        refusals = [
            # name, CSV file, lock, exit status, message
            ("no login", "projects_template.csv", None, 248, "Error:NotLoggedIn"),
            ("missing CSV", "none.csv", held, 255, "CSV File not exists"),
            ("a FIFO", "fifo.csv", held, 254, "Can't open CSV file"),
            ("a folder", "adir", held, 254, "Can't open CSV file"),
            ("busy", "projects_template.csv", held, 247, "Generator busy"),
        ]

        def refuse_all(run=None):
            # No refusal waits: not for a run held up by the manager (it is still
            # held when the answer comes), nor on a FIFO without a writer.
            before = open(self.results, "rb").read()
            for name, csv, lock, rc, message in refusals:
                if name == "busy" and run is None:
                    continue
                with self.subTest(name, running=run is not None):
                    set_lock(self.root, lock)
                    got_rc, out = self.batch(body=body.format(csv), cgi=True, timeout=30)
                    self.assertEqual((got_rc, out), (rc, HEADER + message.encode() + b"\n"))
                    self.assertEqual(open(self.results, "rb").read(), before)
                    if run is not None:
                        self.assertIsNone(run.poll())
            set_lock(self.root, held)

        standin = StandIn(self.root)
        try:
            # A run held up by a slow manager: every other request answers at once.
            standin.hold.clear()
            set_lock(self.root, held)
            env = dict(self.m.env(), GATEWAY_INTERFACE="CGI/1.1", REMOTE_ADDR="127.0.0.1")
            b = body.format("projects_template.csv").encode()
            env["CONTENT_LENGTH"] = str(len(b))
            run = subprocess.Popen([BATCHGEN], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
            run.stdin.write(b)
            run.stdin.close()
            deadline = time.monotonic() + 60
            while not standin.frames:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.02)
            refuse_all(run)
            standin.hold.set()
            self.assertEqual(run.wait(120), 0)
            run.stdout.close()
            self.assertTrue(self.results_text().endswith("2/2 - W/b.prj - World\nCompleted!\n"))
            # The finished run's results stay as they are.
            refuse_all()
        finally:
            standin.close()

    def test_with_the_real_manager(self):
        self.m.start()
        template = os.path.join(self.root, "ProjectTemplates", "TVQ-Electromagnetic-32 nozzles.prj")
        saved = template + ".away"
        os.rename(template, saved)
        rc, out = self.batch(["-d", self.csv, "D", "0"])
        os.rename(saved, template)
        self.assertEqual(rc, 253, out)
        self.assertTrue(self.results_text().endswith("Project not created\nCompleted!\n"))

        # Killed mid-run: the run stops with its message, earlier projects stay.
        with open(self.csv, "w") as f:
            f.write("".join(f"p{i};Text {i};7\n" for i in range(400)))
        proc = subprocess.Popen([BATCHGEN, "-d", self.csv, "K", "0"], env=self.m.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        folder = os.path.join(self.root, "projects", "K")
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and len(os.listdir(folder) if os.path.isdir(folder) else []) < 8:
            time.sleep(0.05)
        self.m.proc.kill()
        self.m.wait()
        out, _ = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 1, out)
        text = self.results_text()
        self.assertTrue(text.endswith("Completed!\n"))
        self.assertIn("Error:(SendCommand)", text)
        self.assertNotIn(self.root, text)  # the link names the manager, not its socket's path
        self.assertGreaterEqual(len([n for n in os.listdir(folder) if n.endswith(".prj")]), 3)
        self.m.proc = None  # killed on purpose


if __name__ == "__main__":
    unittest.main()
