"""Idle clients never stall the others: every open connection has its own buffer and
deadline, and requests are served in the order they became complete."""
import select
import signal
import socket
import sys
import time
import unittest

from idleclients import IdleClients, IdleProcess
from tvqmanager import END, Manager, read_answer, request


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

    def full_table_victim(self, m, arrange):
        """Fills the table with the connections that arrange(m) opens (it stops the
        manager before the last of them, so that each is accepted with what it sent),
        sends one whole request more and returns the indexes of those closed once it is
        answered (the one that made room is closed before the request is dispatched).
        A round in which the connection accepted first is closed too ran past its read
        limit: it tells nothing, and another round runs."""
        for _ in range(5):
            socks = arrange(m)
            opened = list(socks)
            try:
                self.assertEqual(len(socks), 128)
                newcomer = m.connect()
                opened.append(newcomer)
                newcomer.sendall(request("CMD=1100"))
                m.send_signal(signal.SIGCONT)
                self.assertEqual(read_answer(newcomer), b"Status=Error\n" + END)
                # Nothing is ever sent on an incomplete connection: readable means closed.
                poller = select.poll()
                for s in socks:
                    poller.register(s, select.POLLIN)
                index = {s.fileno(): i for i, s in enumerate(socks)}
                closed = sorted(index[fd] for fd, _ in poller.poll(0))
            finally:
                m.send_signal(signal.SIGCONT)
                for s in opened:
                    s.close()
            if 0 not in closed:
                return closed
        self.fail("the connection accepted first was closed in every round")

    @staticmethod
    def barrier(m):
        """Returns once the manager has read every byte sent before it, and has closed
        the barrier's own connection again."""
        s = m.connect()
        try:
            s.sendall(request("CMD=1100"))
            assert read_answer(s) == b"Status=Error\n" + END
            s.shutdown(socket.SHUT_WR)
            assert s.recv(100) == b""
        finally:
            s.close()

    def test_full_table_closes_a_silent_connection_before_one_in_progress(self):
        with Manager() as m:
            m.start()
            self.barrier(m)  # the first answer opens the lock folder, held from then on
            before = m.fd_count()

            def arrange(m):
                m.send_signal(signal.SIGSTOP)
                first = m.connect()
                first.sendall(b"CMD=1100\n")  # incomplete, accepted first
                return [first] + [m.connect() for _ in range(127)]  # silent

            # The silent connection accepted first makes room.
            self.assertEqual(self.full_table_victim(m, arrange), [1])
            self.assertEqual(m.fd_count(), before)

    def test_full_table_closes_the_idlest_incomplete(self):
        with Manager() as m:
            m.start()
            self.barrier(m)  # the first answer opens the lock folder, held from then on
            before = m.fd_count()

            def arrange(m):
                first, second = m.connect(), m.connect()
                second.sendall(b"CMD=1100\n")
                self.barrier(m)
                first.sendall(b"CMD=1100\n")  # accepted first, yet read after second
                self.barrier(m)
                m.send_signal(signal.SIGSTOP)
                others = [m.connect() for _ in range(126)]
                for s in others:
                    s.sendall(b"Param1=www\n")
                return [first, second] + others

            # Every connection has sent something: the one read longest ago makes room.
            self.assertEqual(self.full_table_victim(m, arrange), [1])
            self.assertEqual(m.fd_count(), before)

    def test_slow_request_outlives_reconnecting_silent_clients(self):
        # 300 clients that send nothing and reconnect as soon as they are closed keep
        # the table full; a request sent in 10 pieces 30 ms apart is still answered.
        want = b"ProjectPath=idle.prj\nIsSaved=1\n" + END
        data = request("CMD=1030", "Param1=www", "Param2=1000")
        step = -(-len(data) // 10)
        pieces = [data[i:i + step] for i in range(0, len(data), step)]
        self.assertEqual(len(pieces), 10)
        with Manager() as m:
            m.start()
            self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/idle"), END)
            for where in ("process", "thread"):
                with self.subTest(idle_clients=where):
                    idle = IdleProcess(m.socket_path, 300) if where == "process" else IdleClients(m, 300)
                    answered = 0
                    try:
                        for _ in range(20):
                            s = m.connect()
                            try:
                                for i, piece in enumerate(pieces):
                                    if i:
                                        time.sleep(0.03)
                                    s.sendall(piece)
                                answered += read_answer(s) == want
                            except (BrokenPipeError, ConnectionResetError):
                                pass
                            finally:
                                s.close()
                    finally:
                        idle.close()
                    self.assertEqual(idle.failures, [])
                    self.assertGreater(idle.reopened, 0)  # the table was full meanwhile
                    self.assertGreaterEqual(answered, 19, f"{answered} of 20 answered")
            self.assertEqual(m.stop(), 0)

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
            # Termination with idle connections open: the loop ends and closes them.
            idle = [m.connect() for _ in range(5)]
            self.assertEqual(m.stop(), 0)
            for s in idle:
                s.settimeout(1.0)
                self.assertEqual(s.recv(100), b"")
                s.close()


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
