"""The web gateway under a real Apache, and direct CGI runs of it.

A Gateway belongs to one Manager (tvqmanager.py): it writes the server tree and its
configuration with scripts/make-httpd-conf.sh into the manager's temporary folder,
shares the data root with the CGI user, and runs Apache on a free loopback port.
Call prepare() before the manager starts (new files then inherit the shared group),
start() after it.
"""
import fcntl
import http.client
import json
import os
import signal
import socket
import subprocess
import time
import unittest

from tvqmanager import BIN_DIR, SOURCE_DIR, Manager

MAKE_CONF = os.path.join(SOURCE_DIR, "scripts", "make-httpd-conf.sh")
APACHE = "/usr/sbin/apache2"
HEADER = b"Content-type: application/json\n\n"
GATEWAY = os.path.join(BIN_DIR, "tvq-www-manager")
PROBE = os.path.join(BIN_DIR, "gateway_probe")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]



def exchange_lock_taken(root):
    """True while a holder has the open project's exchange lock file now at its name."""
    try:
        fd = os.open(os.path.join(root, "tmp", "locks", "editor-exchange.lock"), os.O_RDWR)
    except FileNotFoundError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)

def cgi(body=None, length=None, env=None, args=(), program=GATEWAY, timeout=60):
    """Runs a CGI program directly: CONTENT_LENGTH (the body's length unless given,
    unset when both are None) and the body on standard input. (returncode, stdout, stderr)."""
    e = {k: v for k, v in os.environ.items() if k not in ("CONTENT_LENGTH", "REMOTE_ADDR")}
    e.update(env or {})
    if isinstance(body, str):
        body = body.encode()
    if length is None and body is not None:
        length = str(len(body))
    if length is not None:
        e["CONTENT_LENGTH"] = length
    p = subprocess.run([program, *args], input=body or b"", env=e, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def answer_json(stdout):
    """The JSON object after the header of a gateway answer."""
    assert stdout.startswith(HEADER), stdout[:80]
    return json.loads(stdout[len(HEADER):])


class Gateway:
    def __init__(self, manager, in_netns=None, one_process=False):
        """in_netns: wraps a command to run in a network namespace (NetLab.in_gateway);
        Apache then runs there, and its clients must too. one_process: Apache starts one
        process of workers (64 threads) rather than eight, for tests that run dozens of
        servers at once (eight each would pass the machine's limit of tasks)."""
        self.m = manager
        self.in_netns = in_netns
        self.one_process = one_process
        self.server = os.path.join(manager.tmp, "server")
        self.conf = None
        self.port = None
        self.proc = None
        self.root = manager.root
        self.error_log = os.path.join(self.server, "logs", "error.log")

    def env(self):
        return self.m.env(TEMP=self.m.tmp)

    def prepare(self, port=None):
        # mkdtemp makes the folder 0700: the CGI user must be able to pass through it.
        os.chmod(self.m.tmp, 0o711)
        self.port = port or free_port()
        out = subprocess.run(
            ["bash", MAKE_CONF, "--port", str(self.port), self.server, self.m.profile, BIN_DIR],
            check=True, capture_output=True, text=True, env=self.env())
        self.conf = out.stdout.strip().splitlines()[-1]
        if self.one_process:
            with open(self.conf, encoding="utf-8") as f:
                text = f.read()
            assert "\nStartServers 8\n" in text, "StartServers not found"
            with open(self.conf, "w", encoding="utf-8") as f:
                f.write(text.replace("\nStartServers 8\n", "\nStartServers 1\n"))
        return self

    def start(self, attempts=5):
        """Starts Apache; a port taken meanwhile is replaced by another one."""
        for _ in range(attempts):
            args = [APACHE, "-f", self.conf, "-DFOREGROUND"]
            self.proc = subprocess.Popen(
                self.in_netns(args) if self.in_netns else args, env=self.env(),
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if self._wait_listening():
                return self
            self.proc.wait()
            self.prepare(free_port())
        raise RuntimeError("Apache did not start: " + self.log())

    def _wait_listening(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            if self.in_netns:
                probe = f"import socket; socket.create_connection(('127.0.0.1', {self.port}), 1).close()"
                if subprocess.run(self.in_netns(["python3", "-c", probe]), capture_output=True).returncode == 0:
                    return True
                time.sleep(0.05)
                continue
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc and self.proc.stderr:
            self.proc.stderr.close()

    def log(self):
        try:
            with open(self.error_log, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def post(self, body, source="127.0.0.1", path="/cgi-bin/tvq-www-manager", timeout=60):
        """POSTs the body from a loopback source address; (HTTP status, body bytes)."""
        if isinstance(body, str):
            body = body.encode()
        if self.in_netns:
            out = subprocess.run(self.in_netns(
                ["curl", "-s", "-m", str(timeout), "--interface", source, "-w", "\n%{http_code}",
                 "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@-",
                 f"http://127.0.0.1:{self.port}{path}"]), input=body, capture_output=True, check=True).stdout
            data, status = out.rsplit(b"\n", 1)
            return int(status), data
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout,
                                       source_address=(source, 0))
        try:
            c.request("POST", path, body=body,
                      headers={"Content-Type": "application/x-www-form-urlencoded"})
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def command(self, body, source="127.0.0.1", timeout=60):
        """The JSON answer of a web command through the server."""
        status, data = self.post(body, source, timeout=timeout)
        if status != 200:
            raise AssertionError(f"HTTP {status}: {data[:200]!r}\n{self.log()[-2000:]}")
        return json.loads(data)

    def curl(self, body, interface="127.0.0.1"):
        out = subprocess.run(
            ["curl", "-s", "--interface", interface, "--data-binary", body,
             f"http://127.0.0.1:{self.port}/cgi-bin/tvq-www-manager"],
            check=True, capture_output=True, timeout=60)
        return json.loads(out.stdout)


class GatewayTestCase(unittest.TestCase):
    """One manager (options from `manager_args`) and one Apache for all tests of the
    class; `users` is written into the data root before either starts (a function of
    the data root, or None)."""

    users = None
    manager_args = ()

    @classmethod
    def setUpClass(cls):
        cls.m = Manager(args=cls.manager_args)
        cls.gw = Gateway(cls.m).prepare()
        if cls.users:
            cls.users(cls.m.root)
        cls.m.start()
        cls.gw.start()

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()
        cls.m.stop()
        cls.m.close()
