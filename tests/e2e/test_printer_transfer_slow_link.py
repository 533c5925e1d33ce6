"""The upload of the export archive (20125) and its import (20126) through the real
Apache, over a link limited to 100 kbit/s (tc's token bucket on the gateway's side of
the printers' network): an upload that arrives within the upload's deadline answers
OK and is imported; a longer one answers Error before Apache's Timeout of 60 s and
leaves nothing on the printer under the archive's name."""
import os
import subprocess
import time
import unittest

from test_printer_transfer import P, PrinterLabCase
from tvqgateway import Gateway


class SlowLinkTest(PrinterLabCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            link = cls.lab.links["gw24"]
            subprocess.run(cls.lab.in_gateway(["tc", "qdisc", "add", "dev", link, "root", "tbf", "rate",
                                               "100kbit", "burst", "5kb", "latency", "300ms"]), check=True)
            cls.gw = Gateway(cls.m, in_netns=cls.lab.in_gateway).prepare()
            cls.gw.start()
        except Exception:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()
        super().tearDownClass()

    def command(self, body):
        """The JSON answer through Apache; the seconds it took are printed."""
        start = time.monotonic()
        answer = self.gw.command(body, timeout=120)
        print(f"{body}: {time.monotonic() - start:.1f} s", flush=True)
        return answer

    def wait_sessions_ended(self):
        """Waits (30 s at most) until sshd serves no connection."""
        children = f"/proc/{self.sshd.pid}/task/{self.sshd.pid}/children"
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(children) as f:
                if not f.read().split():
                    return
            time.sleep(0.2)
        self.fail("an sshd session is still open")

    def test_slow_link(self):
        # 200 kB take about 17 s here: OK, and the printer imports it.
        data = os.urandom(200 * 1000)
        self.write_archive(data)
        self.clear_remote()
        self.assertEqual(self.command(f"CMD=20125 printerIP={P}"), {"Status": "OK"})
        with open(self.remote(), "rb") as f:
            self.assertTrue(f.read() == data, "the uploaded archive differs")
        self.assertEqual(self.command(f"CMD=20126 printerIP={P}"), {"Status": "OK"})
        self.assertFalse(os.path.exists(self.remote()))  # the import page took it

        # 3 MB would take four minutes: Error when the upload's time is up, well before
        # Apache's Timeout would answer its 504.
        self.write_archive(os.urandom(3 * 1000 * 1000))
        self.assertEqual(self.command(f"CMD=20125 printerIP={P}"), {"Status": "Error"})
        self.assertIn("The upload did not end within 50 s.", self.gw.log())
        self.wait_sessions_ended()
        self.assertFalse(os.path.exists(self.remote()))
        self.assertFalse(os.path.exists(self.marker))
        # No import of what did not arrive.
        self.assertEqual(self.command(f"CMD=20126 printerIP={P}"), {})


if __name__ == "__main__":
    unittest.main()
