"""A manager's pid file lives with it: once the manager has ended (SIGTERM in
both modes, Ctrl+C in editor mode, 30000 in printer mode, the -D child), no pid
file names it; a file that names another process stays as it is."""
import contextlib
import os
import signal
import time
import unittest

from printermanager import PrinterManager, process_state
from tvqmanager import END, Manager

OK = b"Status=OK\n" + END


def run_dir(m):
    return os.path.join(m.sysroot, "tmp", "tvq", "run")


def naming(m, pid):
    """The files of the run folder that hold `pid`."""
    found = []
    for name in sorted(os.listdir(run_dir(m))):
        with open(os.path.join(run_dir(m), name), "rb") as f:
            if f.read().split() == [str(pid).encode()]:
                found.append(name)
    return found


@contextlib.contextmanager
def sigint_ignored():
    """Children started meanwhile inherit SIGINT ignored, as a shell's background jobs do."""
    old = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, old)


def stop_printer(m):
    """30000: counts stored, the device turned off, the manager ends."""
    assert m.send("CMD=30000") == OK
    return m.wait()


class PidFileTest(unittest.TestCase):
    def test_gone_after_every_stop(self):
        cases = [
            # name, manager, its pid file, the stop, its exit status
            ("editor SIGTERM", Manager, "pid_editor-manager", lambda m: m.stop(signal.SIGTERM), 0),
            ("editor Ctrl+C", Manager, "pid_editor-manager", lambda m: m.stop(signal.SIGINT), -signal.SIGINT),
            ("printer SIGTERM", PrinterManager, "pid_printer-manager", lambda m: m.stop(signal.SIGTERM), 0),
            ("printer 30000", PrinterManager, "pid_printer-manager", stop_printer, 0),
        ]
        for name, kind, pid_file, stop, status in cases:
            with self.subTest(name), kind() as m:
                m.start()
                self.assertEqual(naming(m, m.proc.pid), [pid_file])
                self.assertEqual(stop(m), status)
                self.assertEqual(naming(m, m.proc.pid), [])
                self.assertFalse(os.path.exists(os.path.join(run_dir(m), pid_file)))

    def test_ctrl_c_ignored_at_start_stays_ignored(self):
        with Manager() as m:
            with sigint_ignored():
                m.start()
            m.send_signal(signal.SIGINT)
            self.assertEqual(m.send("CMD=4242"), END)
            self.assertIsNone(m.proc.poll())
            self.assertEqual(m.stop(signal.SIGTERM), 0)
            self.assertEqual(naming(m, m.proc.pid), [])

    def test_daemon_child(self):
        with Manager(args=["-D"]) as m:
            m.start(wait=False)
            self.assertEqual(m.wait(), 0)  # the parent ends once the child listens
            path = os.path.join(run_dir(m), "pid_editor-manager")
            with open(path) as f:
                child = int(f.read())
            self.assertNotEqual(child, m.proc.pid)
            self.assertEqual(m.send("CMD=4242"), END)
            os.kill(child, signal.SIGTERM)
            deadline = time.monotonic() + 60  # a hang guard
            while process_state(child) not in (None, "Z"):
                self.assertLess(time.monotonic(), deadline, "the daemon did not end")
                time.sleep(0.05)
            self.assertIn("Exiting program... Bye.", m.log())
            self.assertEqual(naming(m, child), [])

    def test_a_file_that_names_another_process_stays(self):
        cases = [
            ("editor", Manager, "pid_editor-manager", signal.SIGTERM),
            ("editor Ctrl+C", Manager, "pid_editor-manager", signal.SIGINT),
            ("printer", PrinterManager, "pid_printer-manager", signal.SIGTERM),
        ]
        for name, kind, pid_file, sig in cases:
            with self.subTest(name), kind() as m:
                m.start()
                path = os.path.join(run_dir(m), pid_file)
                # Another process's number, as a hand edit or a later writer leaves it.
                other = f"{os.getpid()}\n"
                with open(path, "w") as f:
                    f.write(other)
                m.stop(sig)
                with open(path) as f:
                    self.assertEqual(f.read(), other)


if __name__ == "__main__":
    unittest.main()
