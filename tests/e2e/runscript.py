"""scripts/run.sh started as root in a temporary folder, as the README runs it, and
what the web server's CGI user (www-data) can do to the tree it makes."""
import contextlib
import ctypes
import http.client
import json
import os
import pwd
import re
import socket
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from objectfiles import alive
from tvqgateway import free_port
from tvqmanager import BIN_DIR, SOURCE_DIR, as_account

RUN_SH = os.path.join(SOURCE_DIR, "scripts", "run.sh")
WEB_USER = "www-data"
WEB_UID = pwd.getpwnam(WEB_USER).pw_uid


def as_web_user(code, *args, timeout=60):
    """Runs Python code as www-data; its standard output read as JSON."""
    out = subprocess.run(["runuser", "-u", WEB_USER, "--", "/usr/bin/python3", "-c", code, *args],
                         capture_output=True, text=True, timeout=timeout, cwd="/")
    if out.returncode != 0:
        raise AssertionError(f"as {WEB_USER}: {out.stderr}")
    return json.loads(out.stdout or "null")


CLONE_NEWNET = 0x40000000


@contextlib.contextmanager
def in_netns(pid):
    """This thread in the network namespace of the process `pid` (None: stays):
    sockets made meanwhile belong to it."""
    if pid is None:
        yield
        return
    libc = ctypes.CDLL(None, use_errno=True)
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
    other = os.open(f"/proc/{pid}/ns/net", os.O_RDONLY | os.O_CLOEXEC)
    try:
        if libc.setns(other, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
        try:
            yield
        finally:
            if libc.setns(own, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(own)
        os.close(other)


def user_of(pid):
    return subprocess.run(["ps", "-o", "user=", "-p", str(pid)], capture_output=True, text=True).stdout.strip()


def exe_of(pid):
    """The program a process runs; "" once it is gone."""
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


class RunScript:
    """One run folder; run.sh can be started in it again and again. With `netns` (the
    pid of a process in a network namespace of the test's own) run.sh runs in that
    namespace and picks its port itself; `port` is then the one it printed. With
    `user` (a test run as root) run.sh runs as that ordinary account, in a folder of
    its own."""

    def __init__(self, netns=None, user=None):
        self.tmp = tempfile.mkdtemp(prefix="tvq-run-")
        os.chmod(self.tmp, 0o711)  # the CGI user passes through
        self.user = user
        if user:
            entry = pwd.getpwnam(user)
            os.chown(self.tmp, entry.pw_uid, entry.pw_gid)
        self.run = os.path.join(self.tmp, "run")
        self.profile = os.path.join(self.run, "AllUsers")
        self.root = os.path.join(self.profile, "TVQ", "Editor")
        self.sysroot = os.path.join(self.run, "sysroot")
        self.server = os.path.join(self.run, "server")
        self.netns = netns
        self.port = None if netns else free_port()
        self.proc = None
        self.out_path = None
        self.starts = 0

    def start(self, env=None, own_group=False):
        """Starts run.sh and waits until the web server answers; env: variables set
        for it beside this process's own; own_group: in a process group of its own,
        as a terminal runs a command."""
        self.launch(env, own_group)
        deadline = time.monotonic() + 90
        while "Stop both" not in self.output():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("run.sh did not start:\n" + self.output())
            time.sleep(0.1)
        if self.netns:
            self.port = int(re.search(r"^Web server: +http://127\.0\.0\.1:(\d+)/", self.output(), re.M).group(1))
        while True:
            try:
                if self.post("CMD=20015", timeout=5)[0] == 200:
                    return self
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise AssertionError("the web server does not answer:\n" + self.output())
            time.sleep(0.1)

    def launch(self, env=None, own_group=False):
        """Starts run.sh (see start) without waiting for it."""
        self.starts += 1
        self.out_path = os.path.join(self.tmp, f"run{self.starts}.out")
        env = dict({k: v for k, v in os.environ.items() if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT")},
                   **(env or {}))
        args = self.as_user(["bash", RUN_SH, "--build-dir", BIN_DIR, "--run-dir", self.run])
        if self.netns:
            args = ["nsenter", "-t", str(self.netns), "-n", "--"] + args
        else:
            args += ["--port", str(self.port)]
        with open(self.out_path, "wb") as out:
            self.proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env,
                                         process_group=0 if own_group else None)
        return self.proc

    def as_user(self, args):
        """The command line run as the run's account (as it is without one)."""
        if not self.user:
            return args
        entry = pwd.getpwnam(self.user)
        return as_account(entry.pw_uid, entry.pw_gid, args)

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def manager_pid(self):
        with open(os.path.join(self.sysroot, "tmp", "tvq", "run", "pid_editor-manager")) as f:
            return int(f.read())

    def httpd_pid(self):
        with open(os.path.join(self.server, "logs", "httpd.pid")) as f:
            return int(f.read())

    def pids(self):
        """The manager's and the web server's pids (those found)."""
        found = []
        for read in (self.manager_pid, self.httpd_pid):
            try:
                found.append(read())
            except (OSError, ValueError):
                pass
        return found

    def processes(self):
        """The processes of this run that have not ended: the script, and whatever has
        the run's sysroot in its environment (the manager, the web server, its workers
        and CGI programs, the script's own helpers)."""
        marker = f"TVQ_SYSROOT={self.sysroot}".encode()
        found = []
        for name in filter(str.isdigit, os.listdir("/proc")):
            pid = int(name)
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    ours = marker in f.read().split(b"\0")
            except OSError:
                continue
            if (ours or (self.proc is not None and pid == self.proc.pid)) and alive(pid):
                found.append(pid)
        return found

    def stop(self, sig=signal.SIGTERM):
        """Stops run.sh with the signal; both programs must end."""
        pids = self.pids()
        if len(pids) != 2:
            raise AssertionError(f"not both programs run: {pids}\n" + self.output())
        self.proc.send_signal(sig)
        self.proc.wait(60)
        deadline = time.monotonic() + 20
        while any(alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.1)
        return [p for p in pids if alive(p)]

    def connect(self, timeout=60):
        """A TCP connection to the web server (in the run's namespace)."""
        with in_netns(self.netns):
            return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def post(self, body, path="/cgi-bin/tvq-www-manager", timeout=60):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        c.sock = self.connect(timeout)
        try:
            c.request("POST", path, body=body.encode(),
                      headers={"Content-Type": "application/x-www-form-urlencoded"})
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def web(self, body, timeout=60):
        status, data = self.post(body, timeout=timeout)
        if status != 200:
            raise AssertionError(f"HTTP {status} for {body}: {data[:200]!r}")
        return json.loads(data)

    def login(self):
        """The README's first group and user, logged in from 127.0.0.1."""
        for body in ("CMD=20403 id=g1 mode=add name=Admins image=",
                     "CMD=20400 id=1 mode=add login=admin passwd=secret groups=g1 image=",
                     "CMD=20450 id=1 password=secret forceLogin=0"):
            answer = self.web(body)
            if answer.get("Status") != "OK":
                raise AssertionError(f"{body}: {answer}")

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for path in (os.path.join(self.sysroot, "tmp", "tvq", "run", "pid_editor-manager"),
                     os.path.join(self.server, "logs", "httpd.pid")):
            try:
                with open(path) as f:
                    pid = int(f.read().split()[0])
                if alive(pid):
                    os.kill(pid, signal.SIGKILL)
            except (OSError, ValueError, IndexError):
                pass
        # Whatever else of the run is left (workers of a web server whose parent was
        # killed, a CGI program).
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)


class RootRunScriptTest(unittest.TestCase):
    """A fresh run folder per test; run.sh drops its privileges only when started as root."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("run.sh is tested as root")
        self.rs = RunScript()
        self.addCleanup(self.rs.close)
