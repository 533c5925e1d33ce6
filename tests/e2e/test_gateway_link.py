"""The gateway's manager link, run as the CGI program runs it (the probe tool links
the same library): against a scripted peer on the editor socket, without a
listener, and against the real manager."""
import os
import re
import socket
import subprocess
import threading
import unittest

from printersocketstandin import bad_request, connect_error
from tvqgateway import HEADER, PROBE, cgi
from tvqmanager import END, Manager, request


class ScriptedPeer:
    """Listens on a socket path, takes one connection and one receive, answers."""

    def __init__(self, path, reply=b"__END__\n"):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(4)
        self.sock.settimeout(10)
        self.reply = reply
        self.first = None
        self.connections = 0
        self.closing = False
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        if self.closing:
            conn.close()
            return
        self.connections += 1
        with conn:
            conn.settimeout(10)
            self.first = conn.recv(4096)
            if self.reply is not None:
                try:
                    conn.sendall(self.reply)
                except OSError:
                    pass  # a client that failed on purpose

    def close(self):
        self.closing = True
        try:
            # Unblocks an accept that no client will satisfy.
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                if self.connections == 0 and self.first is None:
                    s.connect(self.sock.getsockname())
        except OSError:
            pass
        self.thread.join(20)
        self.sock.close()


class LinkTest(unittest.TestCase):
    def setUp(self):
        self.m = Manager()
        self.env = {"ALLUSERSPROFILE": self.m.profile, "TVQ_SYSROOT": self.m.sysroot}

    def tearDown(self):
        if self.m.proc:
            self.m.stop()
        self.m.close()

    def probe(self, *args, prefix=()):
        e = dict(os.environ, **self.env)
        if prefix:
            e["ASAN_OPTIONS"] = "detect_leaks=0"  # the leak checker cannot run under ptrace
        p = subprocess.run([*prefix, PROBE, "send", *args], env=e, capture_output=True, timeout=120)
        return p.returncode, p.stdout, p.stderr

    def test_one_block_one_send(self):
        peer = ScriptedPeer(self.m.socket_path)
        trace = os.path.join(self.m.tmp, "strace.out")
        rc, out, _ = self.probe("1050", "1", prefix=("strace", "-f", "-e", "trace=sendto,sendmsg,write",
                                                     "-o", trace))
        peer.close()
        self.assertEqual(rc, 0)
        self.assertEqual(peer.first, b"CMD=1050\n__END__\n")
        with open(trace) as f:
            sends = [l for l in f if re.search(r"\b(sendto|sendmsg)\(", l)]
        self.assertEqual(len(sends), 1, sends)
        self.assertIn('"CMD=1050\\n__END__\\n", 17', sends[0])
        self.assertEqual(out, HEADER + b"{}\n__END__\n")

    def test_value_with_line_feed_sends_nothing(self):
        peer = ScriptedPeer(self.m.socket_path)
        rc, out, _ = self.probe("1010", "1", "ProjectPath=a\nCMD=1050", "Param1=www")
        peer.close()
        self.assertEqual(peer.connections, 0)
        text = bad_request(self.m.socket_path)
        self.assertEqual(out, HEADER + b'{"Status":"' + text.encode() + b'"}\n' + text.encode())

    def test_no_listener_two_status_members(self):
        rc, out, err = self.probe("1050", "2")
        text = connect_error(self.m.socket_path).encode()
        self.assertEqual(rc, 0)
        self.assertIn(self.m.socket_path.encode(), err)  # the log keeps the path
        self.assertEqual(out, HEADER + b'{"Status":"' + text + b'","Status":"' + text + b'"}\n' + text)

    def test_failed_send_ends_with_one(self):
        peer = ScriptedPeer(self.m.socket_path)
        rc, out, err = self.probe("1050", "1", prefix=(
            "strace", "-f", "-o", os.devnull, "-e", "trace=sendto", "-e", "inject=sendto:error=ECONNRESET"))
        peer.close()
        self.assertEqual(rc, 1)
        self.assertEqual(out, HEADER)
        self.assertIn(b"send: Connection reset by peer", err)

    def test_close_with_the_real_manager(self):
        self.m.start()
        self.assertEqual(self.m.send("CMD=1001", "ProjectTemplatePath=ProjectTemplates/Example label.prj",
                                     "ProjectPath=projects/link"), END)
        info = os.path.join(self.m.workdir, "Project.tmp")
        self.assertTrue(os.path.exists(info))
        rc, out, _ = self.probe("1050", "1")
        self.assertEqual((rc, out), (0, HEADER + b"{}\n__END__\n"))
        self.assertFalse(os.path.exists(info))
        # Continue-editing without a project answers the manager's error.
        rc, out, _ = self.probe("1030", "1")
        self.assertEqual(out, HEADER + b"{}\nStatus=Error\n__END__\n")
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    unittest.main()
