"""Starts tvq-editor_manager on a temporary data root and talks to its editor socket.

Every Manager gets its own temporary folder holding ALLUSERSPROFILE and TVQ_SYSROOT,
so tests never write outside it and may run in parallel.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

BIN_DIR = os.environ.get("TVQ_BIN_DIR", "")
SOURCE_DIR = os.environ.get(
    "TVQ_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
)
MAKE_DATAROOT = os.path.join(SOURCE_DIR, "scripts", "make-dataroot.sh")
END = b"__END__\n"


def connect_to(path, timeout=10.0):
    """A connection to the editor socket at path."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        # Blocking connect: a full backlog makes a non-blocking one fail at once.
        s.connect(path)
        s.settimeout(timeout)
    except OSError:
        s.close()
        raise
    return s


def read_answer(s):
    """What comes back on a connection: up to the end of an answer ("__END__" and a
    line feed) or until the manager closes."""
    answer = b""
    while not answer.endswith(END):
        try:
            chunk = s.recv(4096)
        except ConnectionResetError:
            break
        if not chunk:
            break
        answer += chunk
    return answer


def use_barcode_standin(m):
    """The manager's barcode configuration with the stand-in generator as every
    external row's program."""
    path = os.path.join(m.root, "etc", "static", "Barcode-config.xml")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    standin = os.path.join(BIN_DIR, "barcode_standin")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace('Engine="/usr/bin/zint"', f'Engine="{standin}"'))


def request(*lines):
    """A well-framed request made of the given lines."""
    return "".join(l + "\n" for l in lines).encode() + END


UNPRIVILEGED_ID = 65534  # "nobody": file modes hold for it, unlike for root


def as_account(uid, gid, argv):
    """The command line run as that account, with no other group."""
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--"] + list(argv)


def hand_over(top, uid, gid):
    """The folder and everything below it made the account's."""
    for folder, dirs, files in os.walk(top):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, uid, gid)


class Manager:
    def __init__(self, args=(), setup=None, profile_name="AllUsers", unprivileged=False,
                 ignore_sigxfsz=False):
        if not BIN_DIR:
            raise RuntimeError("TVQ_BIN_DIR is not set")
        self.tmp = tempfile.mkdtemp(prefix="tvq-e2e-")
        self.profile = os.path.join(self.tmp, profile_name)
        self.sysroot = os.path.join(self.tmp, "sysroot")
        os.makedirs(self.profile)
        os.makedirs(self.sysroot)
        out = subprocess.run(
            ["bash", MAKE_DATAROOT, self.profile, BIN_DIR],
            check=True, capture_output=True, text=True,
        )
        self.root = out.stdout.strip().splitlines()[-1]
        self.bin = os.path.join(self.root, "bin")
        self.set_paths("console.out")
        self.args = list(args)
        self.proc = None
        # Run as an unprivileged user (when the test runs as root, which ignores
        # file modes): the whole temporary folder is handed to that user.
        self.unprivileged = unprivileged and os.geteuid() == 0
        # Writes beyond a file size limit then fail with EFBIG instead of killing it.
        self.ignore_sigxfsz = ignore_sigxfsz
        if setup:
            setup(self)

    # ---- process
    def env(self, **extra):
        env = dict(os.environ)
        env["ALLUSERSPROFILE"] = self.profile
        env["TVQ_SYSROOT"] = self.sysroot
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        env.update(extra)
        return env

    def start(self, wait=True, env=None, wrap=None):
        """`wrap`, when given, makes the command line of the one it is given."""
        self._console = open(self.console_path, "wb")
        cmd = [os.path.join(self.bin, "tvq-editor_manager")] + self.args
        if self.unprivileged:
            hand_over(self.tmp, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
            cmd = as_account(UNPRIVILEGED_ID, UNPRIVILEGED_ID, cmd)
        preexec = None
        if self.ignore_sigxfsz:
            def preexec():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # kept across exec
        self.proc = subprocess.Popen(
            wrap(cmd) if wrap else cmd, cwd=self.bin, env=env or self.env(), stdout=self._console,
            stderr=subprocess.STDOUT, preexec_fn=preexec,
        )
        if wait:
            self.wait_ready()
        return self

    def wait_ready(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"manager ended with {self.proc.returncode}: {self.console()}")
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.connect(self.socket_path)
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("manager socket did not appear")

    def send_signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self, sig=signal.SIGTERM, timeout=20.0):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait(timeout)

    def wait(self, timeout=20.0):
        try:
            return self.proc.wait(timeout)
        finally:
            if getattr(self, "_console", None):
                self._console.close()
                self._console = None

    def set_paths(self, console):
        """The editor-mode manager's files below the data root, and its console file
        (named `console`) in the test's folder."""
        self.workdir = os.path.join(self.root, "tmp", "editor")
        self.socket_path = os.path.join(self.workdir, "socket_editor")
        self.log_path = os.path.join(self.root, "log", "editor.log")
        self.msg_path = os.path.join(self.workdir, "editor.msg")
        self.stdout_log = os.path.join(self.workdir, "stdout.log")
        self.stderr_log = os.path.join(self.workdir, "stderr.log")
        self.console_path = os.path.join(self.tmp, console)

    def end_process(self):
        """Kills the manager if it still runs and closes its console file."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if getattr(self, "_console", None):
            self._console.close()
            self._console = None

    def close(self):
        self.end_process()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def fd_count(self):
        """Open descriptors of the manager once it is idle (the last connection closed)."""
        path = f"/proc/{self.proc.pid}/fd"
        last, stable = None, 0
        for _ in range(100):
            count = len(os.listdir(path))
            stable = stable + 1 if count == last else 0
            if stable == 3:
                break
            last = count
            time.sleep(0.05)
        return count

    # ---- files
    @staticmethod
    def _read(path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def console(self):
        return self._read(self.console_path)

    def log(self):
        return self._read(self.log_path)

    def stdout(self):
        return self._read(self.stdout_log)

    def messages(self):
        """The Msg elements of "editor.msg" as attribute dictionaries."""
        text = self._read(self.msg_path)
        if not text.strip():
            return []
        return [dict(m.attrib) for m in ET.fromstring(text).iter("Msg")]

    # ---- socket
    def connect(self, timeout=10.0):
        return connect_to(self.socket_path, timeout)

    def exchange(self, data, half_close=False, timeout=10.0):
        """Sends data on a new connection and returns what comes back: up to the end of
        an answer ("__END__" and a line feed) or until the manager closes."""
        s = self.connect(timeout)
        try:
            try:
                s.sendall(data)
                if half_close:
                    s.shutdown(socket.SHUT_WR)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return read_answer(s)
        finally:
            s.close()

    def send(self, *lines):
        return self.exchange(request(*lines))


class _ManagerTest(unittest.TestCase):
    """Requests and work files of the manager self.m; options from manager_args."""

    manager_args = ()
    manager_setup = None  # called with the Manager before it starts

    @classmethod
    def _new_manager(cls):
        return Manager(args=cls.manager_args, setup=cls.manager_setup).start()

    def send(self, *lines):
        return self.m.send(*lines)

    def work(self, name):
        """A file of the editor's work folder."""
        return os.path.join(self.m.workdir, name)


class SharedManagerTest(_ManagerTest):
    """One manager for all tests of the class."""

    @classmethod
    def setUpClass(cls):
        cls.m = cls._new_manager()

    @classmethod
    def tearDownClass(cls):
        cls.m.stop()
        cls.m.close()


class FreshManagerTest(_ManagerTest):
    """A manager of its own for each test."""

    def setUp(self):
        self.m = self._new_manager()

    def tearDown(self):
        self.m.stop()
        self.m.close()
