"""The print line never waits on the message file. While the head triggers every
5 ms, another process holds printer.msg's lock, one after another: the lock
beside the file (the one every poster takes, a program that was given the file's
path alone included), the data root's lock named after the file's resolved path
(where the managers took it before), and a program posting through the message
library by the file's path alone, held up in the middle of its post (slowed in
putting its whole file in place, then stopped with SIGSTOP). Meanwhile the
manager has warnings to post. Every trigger finds its label, every command is
answered promptly, the manager's warnings reach the file once the holder lets go
(each once), the other poster's messages land too, every message has a UID of
its own, and no number prints twice."""
import fcntl
import os
import signal
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET

from test_message_library_alone import NOTIX, NOTIX_POST, post_args
from test_printer_cycle import END, CycleCase, Simulator, wait_for
from test_printer_line import LABEL, hold
from test_printer_line_waits import flock_holders

TRIGGER_MS = "5"
# An answer later than this is a command loop that waited on another process (a
# frozen loop answers after seconds); generous for a loaded sanitizer build.
ANSWER_BOUND_S = 3.0
# The held-up poster's rename waits this long: the time a loop that waits for it
# would stand still.
SLOW_RENAME_S = 8
LONG_WAIT_S = 20  # the library's LongWait: a post waiting this long is noted in the log
E1100 = 5  # the other poster's message code (the manager posts it only with no project open)


def lock_file_name(relative):
    """The name the lock routine gives the lock of a path (SharedLockFileName)."""
    name = relative.replace("%", "%25").replace("/", "%2F") + ".lock"
    assert len(name) <= 200, name
    return name


class Flock:
    """An exclusive flock on a lock file, made where missing, as another process holds it."""

    def __init__(self, path):
        self.path = path
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o660)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        os.close(self.fd)


class MessagePostsNeverWait(CycleCase):
    def setUp(self):
        super().setUp()
        self.sim = None
        self.slowest = 0.0

    def tearDown(self):
        if self.sim and self.sim.proc.poll() is None:
            self.sim.proc.terminate()
            self.sim.proc.wait()
        super().tearDown()

    def probe(self, measure=False):
        """35000 (and with `measure` 10050, which starts a conveyor measurement),
        each answered within the bound."""
        for cmd in ("CMD=10050", "CMD=35000") if measure else ("CMD=35000",):
            start = time.monotonic()
            answer = self.m.exchange(f"{cmd}\n".encode() + END, timeout=60)
            took = time.monotonic() - start
            self.slowest = max(self.slowest, took)
            self.assertTrue(answer.endswith(END), (cmd, answer))
            self.assertLess(took, ANSWER_BOUND_S, f"{cmd} answered after {took:.2f} s")

    def file_messages(self):
        """The messages of the file, read without its lock: a post appending in
        place meanwhile is read again."""
        for _ in range(100):
            try:
                return [m.attrib for m in ET.parse(self.m.msg_path).getroot() if m.tag == "Msg"]
            except FileNotFoundError:
                return []
            except ET.ParseError:
                time.sleep(0.01)
        self.fail("the message file does not parse")

    def warnings(self):
        return [m for m in self.file_messages() if m["ID"] == "W99200"]

    def print_while(self, printouts, condition=lambda: True):
        """Probes the command loop while `printouts` more labels print and
        `condition` holds."""
        target = self.sim.printouts() + printouts
        self.probe(measure=True)
        while self.sim.printouts() < target or not condition():
            self.probe()
            self.assertIsNone(self.sim.proc.poll(), "the simulator ended")

    def held_while_posting(self, holder_release, what, waits=True, long=False):
        """A warning posted while a holder holds the lock: the loop answers and the
        line prints meanwhile; with `waits` the warning reaches the file only once
        the holder lets go, else at once. Then, in either case, exactly once."""
        before = len(self.warnings())
        self.event(16)  # a warning to post: W99200
        if waits:
            start = time.monotonic()
            self.print_while(200, lambda: not long or time.monotonic() - start > LONG_WAIT_S + 1)
            self.assertEqual(len(self.warnings()), before, f"{what}: posted under another's lock")
            holder_release()
            wait_for(lambda: len(self.warnings()) > before, timeout=30, what=f"{what}: the warning posted")
        else:
            wait_for(lambda: len(self.warnings()) > before, timeout=30, what=f"{what}: the warning posted")
            self.print_while(200)
            holder_release()
        self.print_while(50)
        self.assertEqual(len(self.warnings()), before + 1, what)

    def test_a_held_lock_or_a_held_up_poster_stops_neither_the_line_nor_commands(self):
        self.open(LABEL)
        work = os.path.dirname(self.m.msg_path)
        self.sim = Simulator(self.m, "--interval-ms", TRIGGER_MS, "--measure-ms", "10", "--stay")
        self.assertEqual(self.send("CMD=10000"), END)
        self.print_while(200)

        # The lock beside the file, held long enough for the log to hear of the wait once.
        beside = Flock(self.m.msg_path + ".lock")
        self.held_while_posting(beside.release, "the lock beside the file", long=True)
        self.assertEqual(self.m.log().count("still waiting to be written: message W99200"), 1)

        # The data root's lock named after the file's resolved path: not this file's
        # lock; the warning goes in at once.
        resolved = os.path.realpath(self.m.msg_path).lstrip("/")
        old = Flock(os.path.join(self.m.root, "tmp", "locks", lock_file_name(resolved)))
        self.held_while_posting(old.release, "the data root's lock", waits=False)

        # A program that knows the file's path alone, held up while it puts its whole
        # file in place (the file missing: its post writes it whole, holding its
        # temporary name).
        os.remove(self.m.msg_path)
        poster = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=rename,renameat,renameat2",
             "-e", f"inject=rename,renameat,renameat2:delay_enter={SLOW_RENAME_S * 1000000}:when=1", "--",
             *post_args(self.m.msg_path, E1100)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
        # The poster runs as strace's child.
        wait_for(lambda: flock_holders(self.m.msg_path + ".lock") - {self.m.proc.pid} or poster.poll() is not None,
                 timeout=30, what="the poster holding the lock")
        before = len(self.warnings())
        self.event(16)
        self.print_while(100)
        self.assertIsNone(poster.poll(), "the poster was not held up long enough")
        self.assertEqual(len(self.warnings()), before)
        out, err = poster.communicate(timeout=60)
        self.assertEqual(poster.returncode, 0, err)
        wait_for(lambda: len(self.warnings()) > before, timeout=30, what="the warning after the slowed poster")
        self.print_while(50)
        self.assertEqual(len(self.warnings()), before + 1)
        self.assertEqual([m["ID"] for m in self.file_messages()].count("E1100"), 1)

        # The same program posting again and again, stopped while it holds the lock.
        poster = subprocess.Popen(post_args(self.m.msg_path, E1100, obj=7, count=400), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        try:
            for _ in range(1000):
                hold(poster.pid)
                if poster.pid in flock_holders(self.m.msg_path + ".lock"):
                    break
                os.kill(poster.pid, signal.SIGCONT)
                time.sleep(0.001)
            else:
                self.fail("the poster was never stopped holding the lock")
            self.held_while_posting(lambda: os.kill(poster.pid, signal.SIGCONT), "a stopped poster")
        finally:
            os.kill(poster.pid, signal.SIGCONT)
        out, err = poster.communicate(timeout=120)
        self.assertEqual(poster.returncode, 0, err)

        self.print_while(50)
        self.assertEqual(self.send("CMD=10002"), END)
        self.sim.proc.terminate()
        counts = self.sim.finish()
        print(f"head: {counts}; slowest answer {self.slowest:.3f} s")
        self.assertEqual(counts["not_ready_on_time"], "0", counts)
        self.expect_counters(self.sim.rasters(), int(counts["printed"]))
        got = self.file_messages()
        self.assertEqual(len({m["UID"] for m in got}), len(got), "a UID twice")
        # Since the file was removed: the two warnings and every message of the other poster.
        self.assertEqual([m["ID"] for m in got].count("E1100"), 401)
        self.assertEqual(len(self.warnings()), 2)


if __name__ == "__main__":
    unittest.main()
