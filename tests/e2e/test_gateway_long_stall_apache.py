"""The editor manager held (SIGSTOP) for 80 s while 14 web commands are in flight,
through the real Apache, the first an open (1010, ForceOpen=0) of the user's open
project: on a fresh data root, and after other work on the same one (a project of 200
objects, selections, a batch cut by its time limit; in half of them a batch killed
last, whose project the manager then holds). Each run has a manager, an Apache and a
data root of its own, and all run at once. Whatever the stall did, the project open
before is open after, or an answer says it was (or may have been) closed and names
the project that may be open instead; the opened-project marker names the open
project or none."""
import os
import re
import signal
import threading
import time
import unittest

from batchapache import BatchServer, program_below
from gatewayfixtures import opened_marker
from objectweb import SANITIZER_MARKS
from ownserver import OwnServer, made
from printermanager import wait_for

STALL = 80.0
GAP = 4.5  # between two posts: the last ones still wait when the manager goes on
RUNS = {"fresh": 20, "work": 10, "killed": 10}  # "killed": other work, then a killed batch
PREPARING = 6  # runs doing their other work at once (it keeps the machine busy)
OPEN = "CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=0 ProjectPath=Mine.prj UserLevel=5"
IN_FLIGHT = [OPEN, "CMD=20010", "CMD=1100", "CMD=1200 ObjectID=1 ctrlKey=0", "CMD=1400 PosX=5 PosY=5 VF_TYPE=0",
             "CMD=20015", "CMD=1030 UserLevel=5", "CMD=20010",
             "CMD=1210 x=0 y=0 x2=-1 y2=-1 ctrlKey=0 ObjectID=-1", "CMD=20080", "CMD=1020 overwriteFile=0 Filename=",
             "CMD=20123", "CMD=20010", "CMD=1100"]
assert len(IN_FLIGHT) == 14


class LimitedServer(BatchServer):
    """The test's Apache, with a web batch's time limit of 2 s, starting one process
    of workers (64) rather than eight: forty of them run at once."""

    def __init__(self, manager):
        super().__init__(manager, "server", one_process=True)

    def block(self, text):
        return text + "    SetEnv TVQ_BATCH_SECONDS 2\n"


class Run(OwnServer):
    make_gateway = LimitedServer

    def __init__(self, kind):
        super().__init__()
        self.kind = kind
        self.upload = os.path.join(self.m.root, "tmp", "editor", "tmp")
        os.makedirs(self.upload, exist_ok=True)
        self.results = os.path.join(self.upload, "project_generator_results")
        self.answers = []  # (body, answer as pairs)
        self.before = self.after = None
        self.error = None

    def ok(self, body):
        answer = self.web(body)
        assert ("Status", "OK") in answer, (body, answer)
        return answer

    def made(self, name, objects):
        made(self, name, [((i * 7) % 300, (i * 3) % 60) for i in range(objects)])

    def batch(self, folder):
        with open(os.path.join(self.upload, "projects_template.csv"), "w") as f:
            f.write("".join(f"{i};Text {i};{(5, 7, 12)[i % 3]}\n" for i in range(1, 20001)))
        if os.path.exists(self.results):
            os.remove(self.results)  # an earlier run's
        return self.web(f"CSVFilePath=/editor/tmp/projects_template.csv Directory={folder} AlignToBottom=0",
                        path="/cgi-bin/batchgen")

    def killed_batch(self):
        """A batch killed (SIGKILL) once it has made a row: its record stays."""
        poster = threading.Thread(target=lambda: self.gw.post(
            "CSVFilePath=/editor/tmp/projects_template.csv Directory=Killed AlignToBottom=0",
            path="/cgi-bin/batchgen", timeout=300))
        if os.path.exists(self.results):
            os.remove(self.results)
        poster.start()
        program = os.path.join(self.gw.server, "cgi-bin", "batchgen")

        def running():
            try:
                with open(self.results) as f:
                    if f.read().count("\n") < 2:
                        return None
            except FileNotFoundError:
                return None
            return program_below(self.gw.proc.pid, program)

        os.kill(wait_for(running, timeout=120, what="a batch under way"), signal.SIGKILL)
        poster.join(300)
        assert os.path.exists(os.path.join(self.m.root, "tmp", "editor", "tvq_editor-batch_openedProject"))

    def prepare(self):
        """Mine.prj saved and open, with an object more (or, killed: a batch's project)."""
        if self.kind != "fresh":
            self.made("Big", 200)
            for i in range(10):
                self.web(f"CMD=1200 ObjectID={i * 17} ctrlKey={i % 2}")
            self.web("CMD=1210 x=0 y=0 x2=300 y2=60 ctrlKey=0 ObjectID=-1")
            stop = self.batch("Cut")
            assert "Stopped at the time limit" in stop, stop
        self.made("Other", 1)
        self.made("Mine", 2)
        self.ok("CMD=1400 PosX=90 PosY=0 VF_TYPE=0")
        if self.kind == "killed":
            self.killed_batch()

    def opened(self):
        """The project the manager holds (its 1030, asked directly: the gateway would
        first close a killed batch's project); None without one."""
        reply = self.m.send("CMD=1030", "Param1=www", "Param2=5")
        found = re.match(rb"ProjectPath=(.*)\nIsSaved=", reply)
        return found.group(1).decode() if found else None

    def stall(self):
        """Holds the manager STALL s while the commands are posted, GAP s apart."""
        answers = [None] * len(IN_FLIGHT)

        def post(i, body):
            answers[i] = self.web(body)

        threads = []
        self.m.send_signal(signal.SIGSTOP)
        start = time.monotonic()
        try:
            for i, body in enumerate(IN_FLIGHT):
                threads.append(threading.Thread(target=post, args=(i, body)))
                threads[-1].start()
                time.sleep(GAP)
            time.sleep(max(0.0, STALL - (time.monotonic() - start)))
        finally:
            self.m.send_signal(signal.SIGCONT)
        for t in threads:
            t.join(300)
            assert not t.is_alive()
        self.answers = list(zip(IN_FLIGHT, answers))

    def go(self, preparing):
        try:
            with preparing:
                self.prepare()
            self.before = self.opened()
            self.stall()
            self.after = self.opened()
        except Exception as e:  # reported by the test, with the run's kind
            self.error = e

def said(answers, member, value):
    return [body for body, answer in answers if (member, value) in answer]


class LongStallTest(unittest.TestCase):
    def test_the_open_project_stays_or_the_answers_say_it_was_closed(self):
        runs = []
        self.addCleanup(lambda: [r.close() for r in runs])
        for kind, count in RUNS.items():
            runs += [Run(kind) for _ in range(count)]
        preparing = threading.Semaphore(PREPARING)
        threads = [threading.Thread(target=r.go, args=(preparing,)) for r in runs]
        for t in threads:
            t.start()
        for t in threads:
            t.join(1200)
            self.assertFalse(t.is_alive())

        closed_seen = 0
        for n, r in enumerate(runs):
            what = f"run {n} ({r.kind}): before {r.before}, after {r.after}: {r.answers}"
            self.assertIsNone(r.error, f"run {n} ({r.kind}): {r.error!r}")
            self.assertEqual(r.before is not None and r.before.endswith("Mine.prj"), r.kind != "killed", what)
            self.assertTrue(all(a is not None for _, a in r.answers), what)
            if r.after != r.before:
                # Closed, and what may be open instead is named.
                closed = said(r.answers, "Closed", 1) + said(r.answers, "MayBeClosed", 1)
                self.assertTrue(closed, what)
                closed_seen += 1
                if r.after is not None:
                    self.assertTrue(said(r.answers, "MayBeOpen", r.after) or
                                    (r.after == "Mine.prj" and r.answers[0][1] == [("Status", "OK")]), what)
            # The marker names the open project, or none.
            marker = opened_marker(r.m.root)
            if marker is not None:
                self.assertEqual(marker.lstrip("/"), r.after, what)
            # The manager goes on: the project's objects are listed, or no project is open.
            listing = r.web("CMD=1100")
            self.assertEqual(("Status", "OK") in listing, r.opened() is not None, what)
            self.assertIsNone(r.m.proc.poll(), what)
            log = r.gw.log()
            for mark in SANITIZER_MARKS:
                self.assertNotIn(mark, log, what)
        # A killed batch's project is closed by a command still waiting when the
        # manager goes on: the answers must have told of it.
        self.assertGreaterEqual(closed_seen, RUNS["killed"])


if __name__ == "__main__":
    unittest.main()
