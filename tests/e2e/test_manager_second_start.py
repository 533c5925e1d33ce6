"""One manager per mode and data root: a second manager started beside a running one
refuses before it touches any file, and the first goes on serving (and printing); a
socket file left by a killed manager is taken over by the next start."""
import os
import re
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest

from printermanager import PrinterManager, wait_for
from test_printer_cycle import COUNTER, Simulator, counter_box, drawn, project
from tvqmanager import END, Manager

ALREADY_RUNNING = 4
REFUSED = "Another manager"


def command(m):
    return ["prlimit", "--rttime=5000000", os.path.join(m.bin, "tvq-editor_manager")] + m.args


def second(m):
    """Another manager on m's data root and sysroot, run to its end: (status, output)."""
    r = subprocess.run(command(m), cwd=m.bin, env=m.env(), capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


def snapshot(folder, skip=()):
    """Every file and folder under `folder` but those under `skip`: inode, for
    regular files their modification time and content, for sockets their change time."""
    found = {}
    for d, dirs, files in os.walk(folder):
        dirs[:] = [n for n in dirs if os.path.join(d, n) not in skip]
        for n in dirs + files:
            p = os.path.join(d, n)
            if p in skip:
                continue
            st = os.lstat(p)
            if stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    found[p] = (st.st_ino, st.st_mtime_ns, f.read())
            elif stat.S_ISDIR(st.st_mode):
                found[p] = (st.st_ino,)
            else:  # a socket made again may get the same inode, not the same change time
                found[p] = (st.st_ino, st.st_ctime_ns)
    return found


def answers(path):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(path)
        return True
    except OSError:
        return False


class EditorSecondStart(unittest.TestCase):
    def test_second_manager_is_refused_and_the_first_keeps_its_project(self):
        cases = [
            # name, what happens before the second start
            ("lock held", None),
            ("lock file removed: the socket answers", "remove"),
        ]
        for name, prepare in cases:
            with self.subTest(name), Manager() as m:
                m.start()
                self.assertEqual(m.send("CMD=1001", "ProjectTemplatePath=ProjectTemplates/Example label.prj",
                                        "ProjectPath=projects/A"), END)
                held = m.send("CMD=1030", "Param1=www", "Param2=1000")
                self.assertTrue(held.startswith(b"ProjectPath=A.prj\n"), held)
                lock = os.path.join(m.workdir, "manager.lock")
                self.assertTrue(os.path.isfile(lock))
                skip = ()
                if prepare == "remove":
                    os.remove(lock)
                    # The second start makes the lock file again, and nothing else.
                    skip = (lock,)
                before = snapshot(m.tmp, skip)
                status, out = second(m)
                self.assertEqual(status, ALREADY_RUNNING, out)
                self.assertIn(REFUSED, out)
                self.assertIn("the editor manager does not start", out)
                after = snapshot(m.tmp, skip)
                self.assertEqual(sorted(after), sorted(before))
                for path in before:
                    self.assertEqual(after[path], before[path], path)
                # The first still holds the user's project and answers.
                self.assertEqual(m.send("CMD=1030", "Param1=www", "Param2=1000"), held)
                self.assertEqual(m.stop(), 0)

    def test_simultaneous_starts_leave_one_manager(self):
        for mode in ("editor", "printer"):
            with self.subTest(mode), (PrinterManager() if mode == "printer" else Manager()) as m:
                for round_ in range(5):
                    procs = [subprocess.Popen(command(m), cwd=m.bin, env=m.env(), stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL) for _ in range(3)]
                    try:
                        wait_for(lambda: sum(p.poll() is not None for p in procs) >= 2, timeout=60,
                                 what="two refused starts")
                        running = [p for p in procs if p.poll() is None]
                        self.assertEqual(len(running), 1, [p.returncode for p in procs])
                        self.assertEqual(sorted(p.returncode for p in procs if p.poll() is not None),
                                         [ALREADY_RUNNING] * 2)
                        wait_for(lambda: answers(m.socket_path), what="the socket")
                        m.proc = running[0]
                        if mode == "printer":
                            m.exchange(b"CMD=35000\n" + END)
                        else:
                            self.assertEqual(m.send("CMD=1100"), b"Status=Error\n" + END)
                        pid_file = os.path.join(m.sysroot, "tmp", "tvq", "run", f"pid_{mode}-manager")
                        self.assertEqual(m._read(pid_file), f"{running[0].pid}\n")
                        running[0].terminate()
                        self.assertEqual(running[0].wait(30), 0)
                    finally:
                        for p in procs:
                            if p.poll() is None:
                                p.kill()
                                p.wait()


class PrinterSecondStart(unittest.TestCase):
    def test_second_manager_while_printing_leaves_the_line_alone(self):
        with PrinterManager() as m:
            m.start()
            path = os.path.join(m.root, "projects", "c.prj")
            with open(path, "w") as f:
                f.write(project(COUNTER))
            self.assertEqual(m.send("CMD=11010", "ProjectPath=projects/c.prj"), END)
            sim = Simulator(m, "--interval-ms", "10")
            try:
                self.assertEqual(m.send("CMD=10000"), END)
                wait_for(lambda: sim.printouts() >= 20, what="20 printouts")

                # What the first manager keeps writing while it prints: its outputs
                # and journals grow; the status page, buffers and rasters change.
                growing = {m.stdout_log, m.stderr_log, m.log_path, m.work_file("internal.msg"),
                           m.console_path} | {m.driver_file(n) + ".journal" for n in ("control", "parameters")}
                # Its message file too: a loaded machine makes it post timing warnings.
                posting = {m.msg_path}
                skip = {m.node, sim.out}
                before = snapshot(m.tmp, skip)
                status, out = second(m)
                after = snapshot(m.tmp, skip)
                self.assertEqual(status, ALREADY_RUNNING, out)
                self.assertIn(REFUSED, out)
                self.assertIn("the printer manager does not start", out)
                self.assertEqual(sorted(after), sorted(before))
                for p, old in before.items():
                    new = after[p]
                    self.assertEqual(new[0], old[0], p)  # same inode: socket, pid file, outputs
                    if p in growing:
                        self.assertTrue(new[2].startswith(old[2]), p)
                    elif p in posting:
                        continue
                    elif len(old) > 1:
                        self.assertEqual(new, old, p)
                self.assertEqual(after[m.socket_path], before[m.socket_path])
                pids = [l for l in m.journal("control") if l.startswith("PID=")]
                self.assertEqual(pids, [f"PID={m.proc.pid}"])

                # The line goes on, and the operator's stop reaches the first manager.
                printed = sim.printouts()
                wait_for(lambda: sim.printouts() >= printed + 20, what="20 more printouts")
                self.assertEqual(m.send("CMD=10002"), END)
                sim.finish()
            finally:
                if sim.proc.poll() is None:
                    sim.proc.terminate()
                    sim.proc.wait()
            rasters = sim.rasters()
            self.assertGreaterEqual(len(rasters), printed + 20)
            for i, raster in enumerate(rasters, 1):
                self.assertEqual(counter_box(raster), drawn(str(i)), f"printout {i}")
            self.assertEqual(m.stop(), 0)

    def test_second_manager_touches_no_driver_file(self):
        """Beside a running printer manager, a second one started with -p looks at
        the first one's lock and refuses (4): it does not even try to open a driver
        file, and makes, writes, renames or removes nothing anywhere."""
        with PrinterManager() as m:
            m.start()
            trace = os.path.join(m.tmp, "second.trace")
            before = snapshot(m.tmp)
            status, out = traced_start(m, trace)
            self.assertEqual(status, ALREADY_RUNNING, out)
            self.assertIn(REFUSED, out)
            calls = file_calls(trace)
            self.assertTrue(any(os.path.join(m.workdir, "manager.lock") in args for _, args, _ in calls), calls)
            for folder in (m.node, m.drv, os.path.realpath(m.node), os.path.realpath(m.drv)):
                self.assertEqual([c for c in calls if folder in c[1]], [], folder)
            self.assertEqual(changes(calls, succeeded_only=True), [])
            os.remove(trace)
            after = snapshot(m.tmp)
            self.assertEqual(sorted(after), sorted(before))
            for path in before:
                self.assertEqual(after[path], before[path], path)
            self.assertEqual(m.stop(), 0)

    def test_a_start_without_driver_touches_nothing(self):
        """No driver (before "phead-sim init"): -p ends with 255 and nothing is made
        or written anywhere, the printer's work folder and its lock file included."""
        with Manager() as m:
            m.args = ["-p"]
            trace = os.path.join(m.tmp, "nodriver.trace")
            before = snapshot(m.tmp)
            status, out = traced_start(m, trace)
            self.assertEqual(status, 255, out)
            self.assertIn("Can't open device driver", out)
            self.assertEqual(changes(file_calls(trace), succeeded_only=True), [])
            self.assertFalse(os.path.exists(os.path.join(m.sysroot, "tmp", "tvq", "printer")))
            os.remove(trace)
            after = snapshot(m.tmp)
            self.assertEqual(sorted(after), sorted(before))


# The calls that make, change or remove a file, or open one: each is looked at.
FILE_CALLS = ("open,openat,openat2,creat,mkdir,mkdirat,mknod,mknodat,unlink,unlinkat,rmdir,rename,renameat,"
              "renameat2,link,linkat,symlink,symlinkat,truncate,ftruncate,chmod,fchmod,fchmodat,chown,fchown,"
              "fchownat,lchown,utimensat,bind")
CALL = re.compile(r'^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)')
READ_ONLY_OPEN = re.compile(r"O_(?:WRONLY|RDWR|CREAT|TRUNC|TMPFILE|APPEND)")


def traced_start(m, trace, extra_env=None):
    """A manager on m's data root under strace (every file call of every thread and
    child written to `trace`), run to its end: (status, output)."""
    env = m.env()
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"  # no leak check under a tracer
    env.update(extra_env or {})
    r = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + FILE_CALLS] + command(m),
                       cwd=m.bin, env=env, capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout + r.stderr


def file_calls(trace):
    """(call, arguments, result) of every traced call."""
    calls = []
    with open(trace) as f:
        for line in f:
            match = CALL.match(line)
            if match:
                calls.append((match.group(1), match.group(2), int(match.group(3))))
    return calls


def changes(calls, succeeded_only):
    """The calls that made, changed or removed something, or opened a file for
    writing (with `succeeded_only`, those that did)."""
    found = []
    for name, args, result in calls:
        if succeeded_only and result < 0:
            continue
        if name in ("open", "openat", "openat2"):
            if READ_ONLY_OPEN.search(args):
                found.append((name, args, result))
        else:
            found.append((name, args, result))
    return found


def end_daemon(m, mode):
    """Ends the daemon named in the mode's pid file (checked to be this test's
    manager) and waits until it is gone."""
    pid_file = os.path.join(m.sysroot, "tmp", "tvq", "run", f"pid_{mode}-manager")
    pid = int(m._read(pid_file))
    with open(f"/proc/{pid}/environ", "rb") as f:
        assert f"TVQ_SYSROOT={m.sysroot}".encode() in f.read().split(b"\0"), pid
    os.kill(pid, signal.SIGTERM)
    wait_for(lambda: not os.path.exists(f"/proc/{pid}"), what="the daemon's end")


class DaemonStart(unittest.TestCase):
    def test_daemon_exits_with_the_start_status(self):
        """-D in each mode: beside a running manager the caller gets 4 and
        nothing is touched; alone it gets 0 once the socket answers."""
        for mode in ("editor", "printer"):
            with self.subTest(mode), (PrinterManager() if mode == "printer" else Manager()) as m:
                m.start()
                before = snapshot(m.tmp)
                r = subprocess.run(command(m) + ["-D"], cwd=m.bin, env=m.env(), capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, ALREADY_RUNNING, r.stdout + r.stderr)
                self.assertIn(REFUSED, r.stderr)
                after = snapshot(m.tmp)
                self.assertEqual(sorted(after), sorted(before))
                for path in before:
                    self.assertEqual(after[path], before[path], path)
                self.assertEqual(m.stop(), 0)

                r = subprocess.run(command(m) + ["-D"], cwd=m.bin, env=m.env(), capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                try:
                    self.assertTrue(answers(m.socket_path), "the start reported before the socket answers")
                finally:
                    end_daemon(m, mode)


class StaleSocket(unittest.TestCase):
    def test_start_after_a_kill_takes_the_socket_file_over(self):
        for mode in ("editor", "printer"):
            with self.subTest(mode), (PrinterManager() if mode == "printer" else Manager()) as m:
                m.start()
                for round_ in range(3):
                    m.proc.kill()
                    m.wait()
                    # The killed manager's socket file stays, with no one listening.
                    self.assertTrue(stat.S_ISSOCK(os.stat(m.socket_path).st_mode))
                    self.assertFalse(answers(m.socket_path))
                    m.start()  # ready once its socket answers
                    if mode == "editor":
                        self.assertEqual(m.send("CMD=1100"), b"Status=Error\n" + END)
                self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
