"""Idle clients never stall the others: every open connection has its own buffer and
deadline, and requests are served in the order they became complete."""
import socket
import sys
import threading
import time
import unittest

from tvqmanager import END, Manager, request


class IdleClients:
    """Connections that send nothing; one that the manager closes is opened again."""

    def __init__(self, manager, count):
        self.m = manager
        self.socks = [manager.connect() for _ in range(count)]
        self.reopened = 0
        self.failures = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.keep)
        self.thread.start()

    def keep(self):
        import select
        while not self.stop.is_set():
            r, _, _ = select.select(self.socks, [], [], 0.02)
            for s in r:
                try:
                    data = s.recv(100)
                except OSError:
                    data = b""
                if data:
                    self.failures.append(f"idle connection got {data!r}")
                i = self.socks.index(s)
                s.close()
                try:
                    self.socks[i] = self.m.connect()
                    self.reopened += 1
                except OSError as e:
                    self.failures.append(e)
                    self.socks[i] = socket.socket()  # never readable: keeps the list whole

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.socks:
            s.close()


def exchange(m, data, limit=1.0):
    """One request with a receive limit of `limit` seconds per receive."""
    return m.exchange(data, timeout=limit)


class IdleConnectionsTest(unittest.TestCase):
    def test_twenty_idle_connections_stall_nobody(self):
        with Manager() as m:
            m.start()
            self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/idle"), END)
            before = m.fd_count()
            idle = IdleClients(m, 20)
            try:
                previous = None
                for i in range(200):
                    if i % 3 == 2:
                        # No command number: the previous answer again, byte for byte.
                        got = exchange(m, request("Param1=www"))
                        self.assertEqual(got, previous, f"request {i}")
                        continue
                    cmd = "CMD=1030" if i % 2 else "CMD=1100"
                    got = exchange(m, request(cmd, "Param1=www", "Param2=1000"))
                    want = (b"ProjectPath=idle.prj\nIsSaved=1\n" + END) if cmd == "CMD=1030" else END
                    self.assertEqual(got, want, f"request {i}")
                    previous = got
                # Idle connections are closed at their read deadline, however fast the
                # requests above went: wait for that before the count is looked at.
                limit = time.monotonic() + 5.0
                while idle.reopened == 0 and time.monotonic() < limit:
                    time.sleep(0.05)
            finally:
                idle.close()
            self.assertEqual(idle.failures, [])
            self.assertGreater(idle.reopened, 0)  # the manager closed idle ones meanwhile
            self.assertEqual(m.fd_count(), before)
            self.assertEqual(m.stop(), 0)

    def test_reconnecting_idle_clients_leave_one_shot_requests_answered(self):
        # More idle clients than the table holds, each reconnecting when closed:
        # a request sent whole is read on accept and never makes room.
        with Manager() as m:
            m.start()
            self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/idle"), END)
            idle = IdleClients(m, 200)
            try:
                want = b"ProjectPath=idle.prj\nIsSaved=1\n" + END
                unanswered = [i for i in range(100)
                              if exchange(m, request("CMD=1030", "Param1=www", "Param2=1000"), 5.0) != want]
            finally:
                idle.close()
            self.assertEqual(unanswered, [])
            self.assertEqual(idle.failures, [])
            self.assertGreater(idle.reopened, 0)
            self.assertEqual(m.stop(), 0)

    def test_full_table_closes_the_oldest_incomplete(self):
        with Manager() as m:
            m.start()
            before = m.fd_count()
            first = m.connect()
            first.sendall(b"CMD=1100\n")  # incomplete, oldest
            others = [m.connect() for _ in range(127)]
            time.sleep(0.1)
            # One more connection: the table is full, the oldest incomplete one goes.
            t0 = time.monotonic()
            self.assertEqual(exchange(m, request("CMD=1100"), 2.0), b"Status=Error\n" + END)
            first.settimeout(2.0)
            try:
                closed = first.recv(100) == b""
            except ConnectionResetError:
                closed = True
            self.assertTrue(closed)
            self.assertLess(time.monotonic() - t0, 0.9)  # before any read limit ran out
            for s in [first] + others:
                s.close()
            self.assertEqual(m.fd_count(), before)

    def test_requests_answered_in_completion_order_and_stop_sends_built_answers(self):
        with Manager() as m:
            m.start()
            a = m.connect()
            b = m.connect()
            a.sendall(b"CMD=1100\n")          # a starts first but completes last
            b.sendall(request("CMD=1050"))   # answered "__END__" while a still reads
            b.settimeout(1.0)
            self.assertEqual(b.recv(100), END)
            a.sendall(END)
            a.settimeout(1.0)
            self.assertEqual(a.recv(100), b"Status=Error\n" + END)
            a.close()
            b.close()
            # Termination with idle connections open: the loop ends at once.
            idle = [m.connect() for _ in range(5)]
            t0 = time.monotonic()
            self.assertEqual(m.stop(), 0)
            self.assertLess(time.monotonic() - t0, 5.0)
            for s in idle:
                s.settimeout(1.0)
                self.assertEqual(s.recv(100), b"")
                s.close()


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
