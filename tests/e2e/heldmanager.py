"""A slow manager in front of the real one: the manager's socket is moved aside
and a stand-in listens at its name, passing every request on in the order it came,
except the one it is told to hold up. A held request ends in one of three ways:

- "runs": the manager is stopped (SIGSTOP) and the request passed on to it; once let
  go, the manager goes on (SIGCONT) and carries it out after its client has gone;
- "drops": it never reaches the manager (a manager that drops the request of a client
  that has gone);
- "answered": the manager carries it out at once, and the answer is held back.
"""
import os
import signal
import socket
import threading

END = b"__END__\n"
MODES = ("runs", "drops", "answered")


def read_frame(conn):
    data = b""
    while not data.endswith(END):
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


class HeldManager:
    def __init__(self, manager):
        self.pid = manager.proc.pid
        self.front = manager.socket_path
        self.back = self.front + ".held"
        st = os.stat(self.front)
        os.rename(self.front, self.back)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(self.front)
        os.chown(self.front, st.st_uid, st.st_gid)
        os.chmod(self.front, st.st_mode & 0o777)
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.target = None
        self.counts = {}
        self.held = threading.Event()     # the target request is held up
        self.release = threading.Event()  # set by the test: let it go
        self.done = threading.Event()     # the held request is over
        self.stopped = False              # the manager is stopped by this stand-in
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def arm(self, command, occurrence, mode):
        """Holds up the `occurrence`th request of `command` from now on, as `mode` says."""
        assert mode in MODES
        self.held.clear()
        self.release.clear()
        self.done.clear()
        self.counts = {}
        self.target = (command, occurrence, mode)

    def close(self):
        self.stopping = True
        self.release.set()
        self.thread.join(60)
        if self.stopped:
            os.kill(self.pid, signal.SIGCONT)
        self.sock.close()
        os.remove(self.front)
        os.rename(self.back, self.front)

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(60)
                try:
                    self.handle(conn)
                except OSError:
                    pass

    def pass_on(self, frame):
        back = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        back.settimeout(120)
        back.connect(self.back)
        back.sendall(frame)
        return back

    @staticmethod
    def answer_of(back):
        with back:
            return read_frame(back)

    def handle(self, conn):
        frame = read_frame(conn)
        first = frame.split(b"\n", 1)[0]
        cmd = int(first[4:]) if first.startswith(b"CMD=") and first[4:].isdigit() else None
        self.counts[cmd] = self.counts.get(cmd, 0) + 1
        if self.target is not None and self.target[:2] == (cmd, self.counts[cmd]):
            mode = self.target[2]
            self.target = None
            self.hold(conn, frame, mode)
            return
        conn.sendall(self.answer_of(self.pass_on(frame)))

    def hold(self, conn, frame, mode):
        answer = b""
        back = None
        if mode == "runs":
            os.kill(self.pid, signal.SIGSTOP)
            self.stopped = True
            back = self.pass_on(frame)  # waits in the stopped manager's queue
        elif mode == "answered":
            answer = self.answer_of(self.pass_on(frame))
        self.held.set()
        self.release.wait()
        if back is not None:
            os.kill(self.pid, signal.SIGCONT)
            self.stopped = False
            answer = self.answer_of(back)
        try:
            conn.sendall(answer)
        except OSError:
            pass  # the client has gone
        self.done.set()
