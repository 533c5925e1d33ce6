"""The web server of run.sh against slow clients on loopback: half headers and bodies
shorter than announced hold no worker for long, a normal command is answered at once,
and batchgen alone keeps its long wait (a 600-row batch completes)."""
import os
import socket
import time
import unittest

from runscript import WEB_UID, RootRunScriptTest

HALF_HEADERS = 400
SHORT_BODIES = 20  # each starts a gateway that waits for the rest of its body
ROWS = 600


class RunSlowClientsTest(RootRunScriptTest):
    def slow_clients(self):
        clients = []
        for i in range(HALF_HEADERS + SHORT_BODIES):
            s = socket.create_connection(("127.0.0.1", self.rs.port), timeout=10)
            if i >= HALF_HEADERS:
                s.sendall(b"POST /cgi-bin/tvq-www-manager HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 4000\r\n\r\n"
                          b"CMD=20015 ")
            else:
                s.sendall(b"POST /cgi-bin/tvq-www-manager HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-")
            clients.append(s)
        return clients

    def waiting_gateways(self):
        """Gateway processes of this server asleep (reading their body)."""
        program = os.path.join(self.rs.server, "cgi-bin", "tvq-www-manager")
        count = 0
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[0].decode() != program:
                        continue
                with open(f"/proc/{pid}/stat") as f:
                    count += f.read().split(")")[-1].split()[0] == "S"
            except OSError:
                pass
        return count

    def test_slow_clients_do_not_stall_a_command_and_a_batch_completes(self):
        rs = self.rs
        rs.start()
        rs.login()
        clients = self.slow_clients()
        try:
            # The gateways of the short bodies have started (a sanitizer build starts
            # slowly on a busy machine) and wait for the rest of their bodies.
            # Apache ends a body after 10 s: on a very busy machine the last ones may
            # not have started by then.
            deadline = time.monotonic() + 7
            while self.waiting_gateways() < SHORT_BODIES and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertGreaterEqual(self.waiting_gateways(), SHORT_BODIES // 2)
            self.assertEqual(rs.web("CMD=20015", timeout=30), {"Status": "OK"})
            # Answered while the slow clients still hold their gateways: it waited
            # for none of them.
            self.assertGreater(self.waiting_gateways(), 0)
        finally:
            for s in clients:
                s.close()

        # batchgen may run far longer than any other request.
        folder = os.path.join(rs.root, "tmp", "editor", "tmp")
        csv = os.path.join(folder, "rows.csv")
        with open(csv, "w") as f:
            f.write("".join(f"r{i};Row {i};{(5, 7, 12, 16)[i % 4]}\n" for i in range(ROWS)))
        os.chown(csv, WEB_UID, -1)
        status, _ = rs.post("CSVFilePath=/editor/tmp/rows.csv Directory=Batch AlignToBottom=0",
                            path="/cgi-bin/batchgen", timeout=900)
        self.assertEqual(status, 200)
        with open(os.path.join(folder, "project_generator_results")) as f:
            results = f.read().splitlines()
        self.assertEqual(results[-1], "Completed!")
        self.assertEqual(len(results), ROWS + 1)
        projects = os.listdir(os.path.join(rs.root, "projects", "Batch"))
        self.assertEqual(len([p for p in projects if p.endswith(".prj")]), ROWS)
        self.assertEqual(rs.stop(), [])

    def test_silent_client_is_closed_by_the_header_limit(self):
        """A client that connects and sends nothing is closed by the 5 s limit of the
        request line (asserted with a generous bound: held back by a deferred accept,
        it lasted over 30 s)."""
        rs = self.rs
        rs.start()
        clients = [rs.connect(timeout=60) for _ in range(20)]
        try:
            started = time.monotonic()
            self.assertEqual(rs.web("CMD=20015", timeout=30), {"Status": "OK"})
            for c in clients:
                self.assertEqual(c.recv(1), b"")  # closed by the server
            self.assertLess(time.monotonic() - started, 20)
        finally:
            for c in clients:
                c.close()
        self.assertEqual(rs.stop(), [])


if __name__ == "__main__":
    unittest.main()
