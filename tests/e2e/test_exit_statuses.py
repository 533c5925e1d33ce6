"""Every program's and script's exit status, as the README's table lists it, and
tvq-send.py's errors: one line each, never a traceback."""
import os
import re
import socket
import subprocess
import tempfile
import threading
import unittest

from tvqgateway import cgi
from tvqmanager import BIN_DIR, SOURCE_DIR, Manager

README = os.path.join(SOURCE_DIR, "README.md")
SCRIPTS = os.path.join(SOURCE_DIR, "scripts")
SEND = os.path.join(SCRIPTS, "tvq-send.py")


def readme_statuses():
    """program -> the exit statuses its row of the README's table lists (a shell's
    view of a negative one: 256 + it)."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    table = text[text.index("| program | exit status |"):].split("\n\n", 1)[0]
    found = {}
    for row in table.splitlines()[2:]:
        programs, statuses = row.strip("|").split("|", 1)
        listed = set()
        for item in re.split(r"; |\. ", statuses.strip()):
            span = re.match(r"(-?\d+) to (-?\d+)", item)
            single = re.match(r"(-?\d+)\b", item)
            if span:
                a, b = sorted((int(span.group(1)), int(span.group(2))))
                listed.update(range(a, b + 1))
            elif single:
                listed.add(int(single.group(1)))
        for name in re.findall(r"`([^`]+)`", programs):
            found[os.path.basename(name)] = {s % 256 for s in listed}
    return found


class SocketStandin:
    """A Unix-domain socket in a temporary folder that answers, closes, or keeps
    silent, one connection after another."""

    def __init__(self, folder, behaviour):
        self.path = os.path.join(folder, f"socket_{behaviour}")
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(4)
        self.behaviour = behaviour
        self.held = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                c, _ = self.server.accept()
            except OSError:
                return
            data = b""
            while not data.endswith(b"__END__\n"):
                chunk = c.recv(1024)
                if not chunk:
                    break
                data += chunk
            if self.behaviour == "answers":
                c.sendall(b"Status=Error\n__END__\n")
            if self.behaviour == "silent":
                self.held.append(c)
            else:
                c.close()

    def close(self):
        self.server.shutdown(socket.SHUT_RDWR)
        self.server.close()
        for c in self.held:
            c.close()


class ExitStatusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.listed = readme_statuses()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tvq-exit-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.tmp])

    def assert_status(self, program, returncode, expected):
        self.assertEqual(returncode, expected, program)
        self.assertIn(expected, self.listed[program], f"the README's row of {program}")

    def send(self, *args, user=None):
        cmd = ["python3", SEND, *args]
        if user:
            cmd = ["runuser", "-u", user, "--"] + cmd
        env = {k: v for k, v in os.environ.items() if k != "ALLUSERSPROFILE"}
        return subprocess.run(cmd, capture_output=True, text=True, timeout=60, env=env)

    def test_tvq_send(self):
        os.chmod(self.tmp, 0o755)
        answers = SocketStandin(self.tmp, "answers")
        closes = SocketStandin(self.tmp, "closes")
        silent = SocketStandin(self.tmp, "silent")
        for s in (answers, closes, silent):
            self.addCleanup(s.close)
        refused = os.path.join(self.tmp, "socket_refused")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.bind(refused)  # the file stays, nobody listens
        private = SocketStandin(self.tmp, "private")
        self.addCleanup(private.close)
        os.chmod(private.path, 0o600)

        r = self.send("--socket", answers.path, "1100")
        self.assertEqual(r.stdout, "Status=Error\n__END__\n")
        self.assert_status("tvq-send.py", r.returncode, 0)

        cases = [
            ("no socket", ["--socket", os.path.join(self.tmp, "missing"), "1100"], None, 1, "no such socket"),
            ("nobody listens", ["--socket", refused, "1100"], None, 1, "nobody listens there"),
            ("closed unanswered", ["--socket", closes.path, "1100"], None, 1, "closed the connection"),
            ("time limit", ["--socket", silent.path, "--timeout", "0.5", "1100"], None, 1, "no answer within 0.5 s"),
            ("not KEY=VALUE", ["--socket", answers.path, "1100", "novalue"], None, 2, "not a KEY=VALUE line"),
            ("no socket given", ["1100"], None, 2, "ALLUSERSPROFILE is not set"),
        ]
        if os.geteuid() == 0:
            cases.append(("no permission", ["--socket", private.path, "1100"], "www-data", 1, "permission denied"))
        for name, args, user, status, reason in cases:
            with self.subTest(name):
                r = self.send(*args, user=user)
                self.assert_status("tvq-send.py", r.returncode, status)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("tvq-send.py: "), r.stderr)
                self.assertIn(reason, r.stderr)

    def test_programs(self):
        with Manager() as m:
            m.start()
            env = m.env()
            manager = os.path.join(m.bin, "tvq-editor_manager")
            second = subprocess.run([manager, "-c"], cwd=m.bin, env=env, capture_output=True, timeout=60)
            self.assert_status("tvq-editor_manager", second.returncode, 4)
            for args, run_env, status in ((["-v"], env, 0), (["-info"], env, 0),
                                          (["-c"], {k: v for k, v in env.items() if k != "ALLUSERSPROFILE"}, 1)):
                with self.subTest(args=args):
                    r = subprocess.run([manager, *args], cwd=m.bin, env=run_env, capture_output=True, timeout=60)
                    self.assert_status("tvq-editor_manager", r.returncode, status)
            self.assert_status("tvq-editor_manager", m.stop(), 0)

            # The gateway: 1 after -v, 0 for any answer.
            self.assert_status("tvq-www-manager", cgi(None, args=("-v",), env=env)[0], 1)
            self.assert_status("tvq-www-manager", cgi("CMD=99999", env=env)[0], 0)

        batchgen = os.path.join(BIN_DIR, "batchgen")
        r = subprocess.run([batchgen, "-v"], capture_output=True, timeout=60, cwd=self.tmp)
        self.assert_status("batchgen", r.returncode, 1)
        r = subprocess.run([os.path.join(BIN_DIR, "phead-sim")], capture_output=True, timeout=60)
        self.assert_status("phead-sim", r.returncode, 2)

    def test_printer_manager_without_driver(self):
        """No driver node and no stand-in (as after starting over, before "phead-sim
        init"): the printer manager ends with -1 and says why on the caller's standard
        error, detached or not, its output redirected or not."""
        with Manager() as m:
            node = os.path.join(m.sysroot, "dev", "tvq_phead0")
            manager = os.path.join(m.bin, "tvq-editor_manager")
            for args in (["-p"], ["-p", "-c"], ["-p", "-D"], ["-p", "-D", "-c"]):
                with self.subTest(args=args):
                    r = subprocess.run([manager, *args], cwd=m.bin, env=m.env(), capture_output=True, text=True,
                                       timeout=60)
                    self.assert_status("tvq-editor_manager", r.returncode, 255)
                    self.assertIn(f"ERROR: Can't open device driver: {node}: No such file or directory", r.stderr)
                    self.assertIn("the printer manager does not start", r.stderr)
                    self.assertFalse(os.path.exists(os.path.join(m.sysroot, "tmp", "tvq", "printer",
                                                                 "socket_printer")))

    def test_scripts(self):
        missing = os.path.join(self.tmp, "missing")
        cases = [
            ("run.sh", ["--bogus"], 2, "usage"),
            ("make-dataroot.sh", [], 2, "usage"),
            ("make-dataroot.sh", [self.tmp, missing], 1, f"{missing}/tvq-editor_manager is missing"),
            ("make-httpd-conf.sh", ["--port", "x", self.tmp, self.tmp, BIN_DIR], 2, "--port takes a port number"),
            ("make-httpd-conf.sh", [os.path.join(self.tmp, "server"), missing, BIN_DIR], 1,
             f"{missing} is not a folder"),
        ]
        env = {k: v for k, v in os.environ.items() if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT")}
        for script, args, status, reason in cases:
            with self.subTest(script=script, args=args):
                r = subprocess.run(["bash", os.path.join(SCRIPTS, script), *args], capture_output=True, text=True,
                                   timeout=60, env=env)
                self.assert_status(script, r.returncode, status)
                self.assertIn(reason, r.stderr)
                self.assertNotIn(": cd:", r.stderr)


if __name__ == "__main__":
    unittest.main()
