"""A stand-in for the printer's sockets (and the editor's, where a test needs it):
a listener at a socket path that records every request byte for byte and replies
by its mode, plus a runner that posts web commands to tvq-www-manager directly
as the CGI user would, from an address that holds the login lock."""
import json
import os
import socket
import threading
import unittest

from gatewayfixtures import set_lock, write_users
from tvqgateway import HEADER, cgi
from tvqmanager import END

REPLIES = {
    "ok": b"__END__\n",
    "error": b"Status=Error\n__END__\n",
    "silent": None,  # reads the request and closes without a reply
}
MODES = ("ok", "error", "none", "silent")  # "none": nothing listens


class StandIn:
    """Listens at `path` until stopped; `requests` holds each request as received
    (up to its end: "__END__" and a line feed, or a line feed for raw lines). With
    `release` (an Event), each reply waits until it is set."""

    def __init__(self, path, mode="ok", raw=False, release=None):
        self.path = path
        self.mode = mode
        self.release = release
        self.end = b"\n" if raw else END
        self.requests = []
        self.running = True
        if os.path.lexists(path):
            os.remove(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        os.chmod(path, 0o660)
        self.sock.listen(8)
        self.sock.settimeout(0.1)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                data = b""
                try:
                    while not data.endswith(self.end):
                        piece = conn.recv(4096)
                        if not piece:
                            break
                        data += piece
                except OSError:
                    pass
                self.requests.append(data)
                if self.release is not None:
                    self.release.wait()
                reply = REPLIES[self.mode]
                if reply is not None:
                    try:
                        conn.sendall(reply)
                    except OSError:
                        pass

    def take(self):
        """The requests so far, cleared."""
        got, self.requests = self.requests, []
        return got

    def stop(self):
        self.running = False
        self.thread.join(10)
        self.sock.close()
        if os.path.lexists(self.path):
            os.remove(self.path)


def peer_name(path):
    """The peer that the link's failure texts name for a socket path."""
    return {"socket_editor": "editor manager", "socket_printer": "printer manager",
            "socket_pui": "printer screen"}.get(os.path.basename(path), "manager")


def connect_error(path):
    return "Error:(SendCommand) Connect not established: " + peer_name(path) + " not reached"


def no_answer(path):
    """A request sent and not answered: it may have been carried out."""
    return ("Error:(SendCommand) No answer in time: " + peer_name(path)
            + "; the command may have been carried out")


def bad_request(path):
    return "Error:(SendCommand) Bad request: " + peer_name(path)


def link_error(mode, path):
    """The link's own `Status` for a failed exchange in that mode (None: no failure)."""
    return {"none": connect_error(path), "silent": no_answer(path)}.get(mode)


def frame(*lines):
    """A request block as the link sends it: the lines, then "__END__"."""
    return "".join(l + "\n" for l in lines).encode() + b"__END__\n"


def judged(mode, path, sent=None):
    """The answer of a judged command after one exchange in that mode. `sent` (its frame)
    names the exchange: one whose answer came too late is named in `MayBeDone`, which
    the judged "Error" after it would otherwise hide."""
    error = link_error(mode, path)
    answer = ([("Status", error)] if error else []) + [("Status", "OK" if mode == "ok" else "Error")]
    if mode == "silent" and sent:
        answer.append(("MayBeDone", [step_of(path, sent)]))
    return answer


def step_of(path, sent):
    """The step a frame sent to the socket at `path` is named by in an answer: "printer
    13101", "editor 3101"."""
    peer = "editor" if path.endswith("socket_editor") else "printer"
    first = sent.split(b"\n", 1)[0]
    return f"{peer} {int(first[len(b'CMD='):])}"


class WebRunner:
    """Posts web commands to the gateway program of a manager's data root."""

    def __init__(self, manager, address="127.0.0.1"):
        self.m = manager
        self.address = address
        self.root = manager.root
        self.printer_socket = os.path.join(self.root, "tmp", "printer", "socket_printer")
        self.pui_socket = os.path.join(self.root, "tmp", "printer", "socket_pui")
        self.editor_socket = os.path.join(self.root, "tmp", "editor", "socket_editor")
        self.last_stderr = b""
        write_users(self.root)
        self.login()

    def login(self):
        set_lock(self.root, f"{self.address}\nanna\n5")

    def logout(self):
        set_lock(self.root, None)

    def raw(self, body):
        env = {"ALLUSERSPROFILE": self.m.profile, "TVQ_SYSROOT": self.m.sysroot,
               "REMOTE_ADDR": self.address}
        rc, out, err = cgi(body, env=env)
        assert rc == 0, (body, rc, err)
        for mark in (b"Sanitizer", b"runtime error:"):
            assert mark not in err, err.decode("utf-8", "replace")
        assert out.startswith(HEADER), out[:200]
        self.last_stderr = err
        return out[len(HEADER):]

    def run(self, body):
        """The answer as a list of (name, value) pairs, in order; exactly one line."""
        text = self.raw(body)
        assert text.endswith(b"\n") and text.count(b"\n") == 1, text
        return json.loads(text, object_pairs_hook=list)


class StandInCase(unittest.TestCase):
    """A test case whose stand-ins (self.listen) are stopped after each test; the
    class provides self.web, logged in before each test."""

    def setUp(self):
        self.web.login()
        self.standins = []

    def tearDown(self):
        self.stop_all()

    def listen(self, mode, path=None, raw=False):
        """A stand-in in that mode at the printer socket (or `path`); None for "none"."""
        if mode == "none":
            return None
        s = StandIn(path or self.web.printer_socket, mode, raw)
        self.standins.append(s)
        return s

    def stop_all(self):
        for s in self.standins:
            s.stop()
        self.standins = []


class PrinterGatewayCase(StandInCase):
    """One data root (no manager running) for the class, the driver folder made."""

    @classmethod
    def setUpClass(cls):
        from tvqmanager import Manager
        cls.m = Manager()
        cls.web = WebRunner(cls.m)
        cls.drv = os.path.join(cls.m.sysroot, "sys", "devices", "tvq-printer")
        os.makedirs(cls.drv)
        os.makedirs(os.path.join(cls.m.root, "tmp", "printer"), exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    def check_replies(self, cases, want):
        """Each (body, frames) case in each reply mode: the answer want(mode, frames),
        and the frames the stand-in received."""
        for body, frames in cases:
            for mode in MODES:
                with self.subTest(body=body, reply=mode):
                    s = self.listen(mode)
                    self.assertEqual(self.web.run(body), want(mode, frames))
                    if s:
                        self.assertEqual(s.take(), frames)
                    self.stop_all()
