"""Request bodies through the real Apache that the CGI programs must not wait on
or answer by halves: a body shorter than its Content-Length (the client goes
quiet) and a chunked body, which comes without CONTENT_LENGTH."""
import http.client
import os
import socket
import threading
import time
import unittest

from gatewayfixtures import set_lock, write_users
from tvqgateway import Gateway, GatewayTestCase

BODY_SECONDS = 10  # how long the CGI programs wait for a body that does not come (the server's first bound)
BODY_LIMIT = 1048576  # the largest body the server passes to the CGI programs
PROGRAMS = ("tvq-www-manager", "batchgen")


def boot_seconds():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def parent_and_start(pid):
    """(parent pid, start time in seconds since boot); None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[1]), int(fields[19]) / os.sysconf("SC_CLK_TCK")


def running(programs):
    """{pid: start time} of the processes running one of the given files, not
    counting their own helpers (the leak checker's at exit)."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{name}/exe")
        except OSError:
            continue
        if exe in programs:
            stat = parent_and_start(name)
            if stat is not None:
                found[int(name)] = stat
    return {pid: start for pid, (parent, start) in found.items() if parent not in found}


def read_response(sock, timeout):
    """(status, headers, body) of a whole HTTP answer on the socket; fails the
    test when the answer is cut."""
    sock.settimeout(timeout)
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    head, sep, body = data.partition(b"\r\n\r\n")
    assert sep, f"no whole header: {data[:200]!r}"
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
    if "content-length" in headers:
        assert len(body) == int(headers["content-length"]), (headers, body)
    return status, headers, body


def post_head(path, framing):
    """The head of a form POST to `path` whose body is framed by the header `framing`."""
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"{framing}\r\nConnection: close\r\n\r\n").encode()


def dechunk(body):
    """The data of a whole chunked body; fails the test when it is cut."""
    data = b""
    while True:
        size, sep, rest = body.partition(b"\r\n")
        assert sep, f"cut chunked body: {body[:100]!r}"
        n = int(size.split(b";")[0], 16)
        if n == 0:
            return data
        assert len(rest) >= n + 2, f"cut chunk: {rest[:100]!r}"
        data += rest[:n]
        body = rest[n + 2:]


class RequestBodiesTest(GatewayTestCase):
    users = staticmethod(write_users)

    def setUp(self):
        set_lock(self.m.root, "127.0.0.1\nanna\n5")
        self.programs = {os.path.join(self.gw.server, "cgi-bin", p) for p in PROGRAMS}

    def tearDown(self):
        set_lock(self.m.root, None)
        self.assertNotIn("Sanitizer", self.gw.log())

    def slow_client(self, path, announced, sent, gw=None):
        s = socket.create_connection(("127.0.0.1", (gw or self.gw).port))
        s.sendall(post_head(path, f"Content-Length: {announced}") + sent)
        return s

    def test_short_bodies_end_the_programs_in_time(self):
        class PatientGateway(Gateway):
            """A server of its own that never ends a body read itself (no body limit,
            an idle limit far beyond the test): only the programs' own limit can end
            them while their clients stay quiet."""

            def __init__(self, manager):
                super().__init__(manager)
                self.server = os.path.join(manager.tmp, "patient-server")
                self.error_log = os.path.join(self.server, "logs", "error.log")
                self.access_log = os.path.join(self.server, "logs", "access.log")

            def prepare(self, port=None):
                super().prepare(port)
                with open(self.conf, encoding="utf-8") as f:
                    lines = f.read().split("\n")
                limits = {"RequestReadTimeout": "RequestReadTimeout handshake=5 header=5-20,MinRate=500 body=0",
                          "Timeout": "Timeout 3600"}
                patient = [limits.get(line.split(" ", 1)[0], line) for line in lines]
                assert sum(a != b for a, b in zip(lines, patient)) == len(limits), "limits not found"
                with open(self.conf, "w", encoding="utf-8") as f:
                    f.write("\n".join(patient))
                return self

            def requests_ended(self):
                try:
                    with open(self.access_log, encoding="utf-8") as f:
                        return f.read().splitlines()
                except FileNotFoundError:
                    return []

        gw = PatientGateway(self.m).prepare().start()
        self.addCleanup(gw.stop)
        programs = {os.path.join(gw.server, "cgi-bin", p) for p in PROGRAMS}
        clients = [self.slow_client("/cgi-bin/tvq-www-manager", 1000, b"CMD=1050 a=", gw) for _ in range(4)]
        clients.append(self.slow_client("/cgi-bin/batchgen", 500, b"CSVFilePath=/editor/tmp/x.csv", gw))
        self.addCleanup(lambda: [c.close() for c in clients])
        # Watch every CGI process of these clients until none is left; the clients
        # stay quiet meanwhile. The loop's bound only keeps a program that never
        # ends from hanging the test.
        seen, gone = {}, {}
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            alive = running(programs)
            now = boot_seconds()  # after the look: a program missing from it had ended by now
            seen.update(alive)
            for pid in seen.keys() - alive.keys():
                gone.setdefault(pid, now)
            if len(seen) >= len(clients) and not alive:
                break
            time.sleep(0.05)
        self.assertEqual(len(seen), len(clients), f"one program per client: {seen}")
        self.assertEqual(running(programs), {}, "a program still waits on its body")
        # The server still holds every request (none has ended, so none is logged):
        # each program ended its read itself, on its own limit.
        self.assertEqual(gw.requests_ended(), [])
        # And not before that limit: a client that is slow may still send.
        lived = {pid: round(gone[pid] - start, 2) for pid, start in seen.items()}
        self.assertGreaterEqual(min(lived.values()), BODY_SECONDS, lived)
        # Once a client ends its side, it gets a whole error answer at once.
        for c in clients:
            c.shutdown(socket.SHUT_WR)
            status, _, _ = read_response(c, 60)
            self.assertGreaterEqual(status, 400)
        self.assertEqual(len(gw.requests_ended()), len(clients))
        self.assertNotIn("Sanitizer", gw.log())
        # The server goes on answering.
        self.assertEqual(gw.command("CMD=1050"), {"Status": "OK"})

    def test_slow_bodies_within_the_server_limits_are_served(self):
        # The server gives a body 10 s, one more for every 500 bytes received, at most
        # 60 s; the programs read it as long, and answer once it is whole. A body
        # slower than that gets the server's own 408, and nothing is done.
        groups = os.path.join(self.m.root, "etc", "static", "Groups.xml")
        self.addCleanup(write_users, self.m.root)
        cases = [
            # name, pad bytes, pieces, seconds between pieces, HTTP status
            ("small, over 8 s", 0, 9, 1.0, 200),
            ("12 kB, over 14 s at 860 bytes/s", 12000, 15, 1.0, 200),
            ("small, over 15 s", 0, 16, 1.0, 408),
        ]
        for n, (name, pad, pieces, pause, code) in enumerate(cases):
            with self.subTest(name):
                group = f"slow{n}"
                body = f"CMD=20403 id={group} mode=add name=Slow{n} image=".encode()
                if pad:
                    body += b" pad=" + b"x" * pad
                s = socket.create_connection(("127.0.0.1", self.gw.port))
                self.addCleanup(s.close)
                s.sendall(post_head("/cgi-bin/tvq-www-manager", f"Content-Length: {len(body)}"))
                step = -(-len(body) // pieces)
                try:
                    for i in range(pieces):
                        if i:
                            time.sleep(pause)
                        s.sendall(body[i * step:(i + 1) * step])
                except OSError:
                    pass  # the server has given up on the body and closed
                status, headers, answer = read_response(s, 60)
                self.assertEqual(status, code, answer[:300])
                if headers.get("transfer-encoding") == "chunked":
                    answer = dechunk(answer)
                # The program ends either way; then its effect (or none) is on disk.
                deadline = time.monotonic() + 60
                while running(self.programs) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(running(self.programs), {})
                with open(groups, encoding="utf-8") as f:
                    added = f'id="{group}"' in f.read()
                if code == 200:
                    self.assertEqual(answer, b'{"Status":"OK"}\n')
                    self.assertTrue(added)
                else:
                    self.assertFalse(added)
        self.assertNotIn("Sanitizer", self.gw.log())
        self.assertEqual(self.gw.command("CMD=1050"), {"Status": "OK"})

    def test_chunked_bodies_get_a_whole_answer(self):
        cases = [
            # name, path, pieces of the body
            ("a command", "/cgi-bin/tvq-www-manager", [b"CMD=", b"1050"]),
            ("a large body", "/cgi-bin/tvq-www-manager", [b"CMD=1050 a=", b"x" * 200000]),
            ("a batch", "/cgi-bin/batchgen",
             [b"CSVFilePath=/editor/tmp/x.csv ", b"Directory=B AlignToBottom=0"]),
        ]
        for name, path, pieces in cases:
            with self.subTest(name):
                c = http.client.HTTPConnection("127.0.0.1", self.gw.port, timeout=30)
                try:
                    c.request("POST", path, body=iter(pieces), encode_chunked=True,
                              headers={"Content-Type": "application/x-www-form-urlencoded"})
                    r = c.getresponse()
                    body = r.read()  # raises on a cut answer
                    self.assertEqual(r.status, 200)
                    # No CONTENT_LENGTH: the header alone, nothing dispatched.
                    self.assertEqual(body, b"")
                finally:
                    c.close()
        self.assertEqual(running(self.programs), {})

    def test_bodies_over_the_limit_get_a_whole_answer(self):
        # The server refuses a body over 1 MiB itself (413) however long it is, with
        # or without Content-Length; one of 1 MiB reaches the gateway, which refuses
        # it (over its own 64 KiB) with its error.
        size = 70 * 1000 * 1000
        cases = [
            ("70 MB with its length", "/cgi-bin/tvq-www-manager", size, False, 413),
            ("70 MB chunked", "/cgi-bin/tvq-www-manager", size, True, 413),
            ("70 MB to batchgen", "/cgi-bin/batchgen", size, False, 413),
            ("1 MiB", "/cgi-bin/tvq-www-manager", BODY_LIMIT, False, 200),
        ]
        for name, path, length, chunked, code in cases:
            with self.subTest(name):
                status, headers, body = self.stream(path, length, chunked)
                self.assertEqual(status, code, body[:200])
                if headers.get("transfer-encoding") == "chunked":
                    body = dechunk(body)
                if code == 413:
                    self.assertTrue(body.rstrip().endswith(b"</html>"), body[-200:])
                else:
                    self.assertEqual(body, b'{"Status":"Error"}\n')
        self.assertEqual(running(self.programs), {})
        self.assertEqual(self.gw.command("CMD=1050"), {"Status": "OK"})

    def stream(self, path, length, chunked):
        """Streams a body of `length` bytes (in the background, giving up once the
        server closes) and reads the whole answer meanwhile."""
        s = socket.create_connection(("127.0.0.1", self.gw.port))
        self.addCleanup(s.close)
        s.sendall(post_head(path, "Transfer-Encoding: chunked" if chunked else f"Content-Length: {length}"))

        def send():
            piece = b"x" * 65536
            left = length
            try:
                while left > 0:
                    n = min(left, len(piece))
                    s.sendall(b"%x\r\n%s\r\n" % (n, piece[:n]) if chunked else piece[:n])
                    left -= n
                if chunked:
                    s.sendall(b"0\r\n\r\n")
            except OSError:
                pass  # the server has answered and closed

        sender = threading.Thread(target=send)
        sender.start()
        try:
            return read_response(s, 30)
        finally:
            s.shutdown(socket.SHUT_RDWR)
            sender.join()


if __name__ == "__main__":
    unittest.main()
