"""Connections that get no answer are closed: no descriptor leaks, no stalled manager."""
import random
import socket
import sys
import threading
import unittest

from tvqmanager import END, Manager, request

NO_PROJECT_ANSWER = b"Status=Error\n" + END


def malformed(rng, i):
    """A request that is never answered, and whether the client half-closes after it."""
    kind = i % 8
    if kind == 0:
        return rng.randbytes(rng.randrange(1, 900)).replace(b"__END__\n", b""), True
    if kind == 1:
        return b"CMD=1100\n" + b"P=" + b"x" * rng.randrange(1100, 3000) + b"\n" + END, False
    if kind == 2:
        return b"CMD=1100\r\n__END__\r\n", True
    if kind == 3:
        return b"CMD=1100\n__END__", True
    if kind == 4:
        return END, False
    if kind == 5:
        return b"\x00" + request("CMD=1100")[1:], False
    if kind == 6:
        return b"", True  # connect and close at once
    return b"CMD=1100\nA=" + bytes([rng.randrange(1, 256)]) * rng.randrange(1, 50), True


class ConnectionsTest(unittest.TestCase):
    def test_malformed_and_silent_connections_leak_nothing(self):
        with Manager() as m:
            m.start()
            self.assertEqual(m.send("CMD=1100"), NO_PROJECT_ANSWER)
            before = m.fd_count()

            rng = random.Random(1234)
            for i in range(2000):
                data, half_close = malformed(rng, i)
                self.assertEqual(m.exchange(data, half_close=half_close), b"", f"connection {i}")
                if i % 250 == 0:
                    self.assertEqual(m.send("CMD=1100"), NO_PROJECT_ANSWER)

            # Silent clients: connected, sending nothing, never closing. The manager
            # closes each one after its read limit and goes on.
            results = []

            def silent():
                try:
                    with m.connect(timeout=15) as s:
                        results.append(s.recv(100))
                except OSError as e:
                    results.append(e)

            threads = [threading.Thread(target=silent) for _ in range(50)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
            self.assertEqual(results, [b""] * 50)

            self.assertEqual(m.send("CMD=1100"), NO_PROJECT_ANSWER)
            self.assertEqual(m.fd_count(), before)
            self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
