"""run.sh keeps the web server up when the manager ends: the manager is started again
(as the same account), at most 3 times a minute; Ctrl+C still stops both."""
import json
import os
import signal
import socket
import threading
import time
import unittest

from netlab import _holder, unshare_refused
from objectfiles import descendants
from runscript import RootRunScriptTest, RunScript, alive, exe_of, in_netns, user_of

OPEN = ("CMD=1001 Directory= Filename=demo overwriteFile=1 ForceOpen=1 CreateProjectDir=0 "
        "TemplatePath=Example%20label UserLevel=0")


class RunRestartTest(RootRunScriptTest):
    def test_killed_manager_comes_back_while_commands_are_in_flight(self):
        rs = self.rs
        rs.start()
        rs.login()
        self.assertEqual(rs.web(OPEN).get("Status"), "OK")
        first = rs.manager_pid()
        httpd = rs.httpd_pid()

        answers, errors = [], []

        def command():
            try:
                answers.append(rs.post("CMD=1100", timeout=30))
            except Exception as e:  # noqa: BLE001 - every failure is reported below
                errors.append(repr(e))

        threads = [threading.Thread(target=command) for _ in range(20)]
        for t in threads:
            t.start()
        time.sleep(0.05)
        os.kill(first, signal.SIGKILL)
        for t in threads:
            t.join(60)
        self.assertEqual(errors, [])
        self.assertEqual(len(answers), 20)
        for status, data in answers:
            self.assertEqual(status, 200)
            self.assertIsInstance(json.loads(data), dict, data)  # complete JSON: a result or the link error

        # The web server stayed; within 10 s a command reaches a new manager.
        deadline = time.monotonic() + 10
        while True:
            if rs.web(OPEN).get("Status") == "OK":
                break
            self.assertLess(time.monotonic(), deadline, rs.output())
            time.sleep(0.2)
        self.assertEqual(rs.httpd_pid(), httpd)
        self.assertTrue(alive(httpd))
        second = rs.manager_pid()
        self.assertNotEqual(second, first)
        self.assertEqual(user_of(second), "www-data")
        # One line of the run's own, no job notice of the shell ("line N: PID Killed ...").
        self.assertIn("the manager ended unexpectedly (status 137, SIGKILL): starting it again", rs.output())
        self.assertNotRegex(rs.output(), r"line \d+: +\d+ ")

        self.assertEqual(rs.stop(signal.SIGINT), [])

    def test_manager_ending_too_often_stops_both(self):
        rs = self.rs
        rs.start()
        httpd = rs.httpd_pid()
        for _ in range(4):
            pid = rs.manager_pid()
            os.kill(pid, signal.SIGKILL)
            deadline = time.monotonic() + 20
            while rs.proc.poll() is None and time.monotonic() < deadline:
                try:
                    if rs.manager_pid() != pid and os.path.exists(os.path.join(rs.root, "tmp", "editor",
                                                                                "socket_editor")):
                        break
                except (OSError, ValueError):
                    pass
                time.sleep(0.05)
        self.assertEqual(rs.proc.wait(30), 1)
        self.assertNotRegex(rs.output(), r"line \d+: +\d+ ")
        self.assertIn("the manager ended (status 137, SIGKILL) for the 4th time within a minute: "
                      "stopping the web server",
                      rs.output())
        deadline = time.monotonic() + 20
        while alive(httpd) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(alive(httpd))

    def test_killed_web_server_leaves_no_process_and_the_port_free(self):
        """SIGKILL to the web server's parent: its workers, its CGI daemon and a CGI
        program in flight end with it, and run.sh starts again on the same port."""
        rs = self.rs
        rs.start()
        httpd = rs.httpd_pid()
        manager = rs.manager_pid()
        # A request in flight: the gateway waits for the rest of its body.
        client = socket.create_connection(("127.0.0.1", rs.port), timeout=60)
        try:
            client.sendall(b"POST /cgi-bin/tvq-www-manager HTTP/1.1\r\nHost: localhost\r\n"
                           b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\n"
                           b"CMD=1100")
            deadline = time.monotonic() + 30
            while not any(exe_of(p).endswith("/tvq-www-manager") for p in descendants(httpd)):
                self.assertLess(time.monotonic(), deadline, "no gateway below the web server")
                time.sleep(0.05)
            below = [(p, start_time(p)) for p in descendants(httpd)]
            self.addCleanup(end_left, below)
            os.kill(httpd, signal.SIGKILL)
            self.assertEqual(rs.proc.wait(60), 1)
        finally:
            client.close()
        self.assertIn("the web server ended (status 137, SIGKILL): stopping the manager", rs.output())
        self.assertNotRegex(rs.output(), r"line \d+: +\d+ ")  # no job notice of the shell
        left = [p for p, t in below if alive(p) and start_time(p) == t]
        self.assertEqual(left, [], [(p, exe_of(p)) for p in left])
        # Nor any other process of the server's group (one started after the list was taken).
        group = [p for p in map(int, filter(str.isdigit, os.listdir("/proc"))) if group_of(p) == httpd and alive(p)]
        self.assertEqual(group, [], [(p, exe_of(p)) for p in group])
        deadline = time.monotonic() + 20
        while alive(manager) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(alive(manager))
        # The same port again: it was freed.
        rs.start()
        self.assertNotEqual(rs.httpd_pid(), httpd)
        self.assertEqual(rs.stop(signal.SIGTERM), [])

    @unittest.skipIf(unshare_refused() is not None, f"network namespaces refused: {unshare_refused()}")
    def test_quick_restart_after_closed_connections_keeps_the_port(self):
        """In a network namespace of its own, where port 80 is free: connections the
        server closed (TIME_WAIT on its port) do not move a restart to the fallback port."""
        ns = _holder(["unshare", "-n", "--", "sh", "-c", "ip link set lo up && echo ready && exec sleep infinity"])
        self.addCleanup(ns.stderr.close)
        self.addCleanup(ns.stdout.close)
        self.addCleanup(ns.wait)
        self.addCleanup(ns.kill)
        rs = RunScript(netns=ns.pid)
        self.addCleanup(rs.close)
        rs.start()
        self.assertEqual(rs.port, 80, rs.output())
        for _ in range(3):
            c = rs.connect(timeout=30)
            try:
                c.sendall(b"POST /cgi-bin/tvq-www-manager HTTP/1.0\r\nContent-Length: 9\r\n\r\nCMD=20015")
                while c.recv(4096):  # the server closes first
                    pass
            finally:
                c.close()
        self.assertEqual(rs.stop(), [])
        rs.start()
        self.assertEqual(rs.port, 80, rs.output())
        self.assertEqual(rs.web("CMD=20015"), {"Status": "OK"})
        self.assertEqual(rs.stop(), [])


class FallbackPortTest(unittest.TestCase):
    @unittest.skipIf(os.geteuid() != 0, "run.sh is tested as root")
    @unittest.skipIf(unshare_refused() is not None, f"network namespaces refused: {unshare_refused()}")
    def test_fallback_port_meets_no_port_of_the_system(self):
        """In a network namespace of its own, with port 80 taken: the run falls back to
        the first free port from 8080, never to the COM-port fields' 5000 to 5009."""
        ns = _holder(["unshare", "-n", "--", "sh", "-c", "ip link set lo up && echo ready && exec sleep infinity"])
        self.addCleanup(ns.stderr.close)
        self.addCleanup(ns.stdout.close)
        self.addCleanup(ns.wait)
        self.addCleanup(ns.kill)
        with in_netns(ns.pid):
            for port in (80, 8080):
                s = socket.socket()
                self.addCleanup(s.close)
                s.bind(("", port))
                s.listen(1)
        rs = RunScript(netns=ns.pid)
        self.addCleanup(rs.close)
        rs.start()
        self.assertEqual(rs.port, 8081, rs.output())
        self.assertFalse(5000 <= rs.port <= 5009)
        self.assertEqual(rs.web("CMD=20015"), {"Status": "OK"})
        self.assertEqual(rs.stop(), [])


def end_left(processes):
    """Ends those of the (pid, start time) pairs that are still the same processes."""
    for pid, started in processes:
        if alive(pid) and start_time(pid) == started:
            os.kill(pid, signal.SIGKILL)


def group_of(pid):
    """The process group of the process; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[2])
    except OSError:
        return None


def start_time(pid):
    """The process's start time (clock ticks after boot); None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except OSError:
        return None


if __name__ == "__main__":
    unittest.main()
