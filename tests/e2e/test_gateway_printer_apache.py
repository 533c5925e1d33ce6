"""Printer control and message web commands through the real Apache, as the CGI
user: the printer-socket stand-in, the status files, the message files the
manager writes and their confirmation into the logs."""
import os
import unittest

from gatewayfixtures import set_lock, write_users
from printersocketstandin import StandIn
from tvqgateway import GatewayTestCase

SANITIZER_MARKS = ("Sanitizer", "runtime error:")
BLOCK_HEADER = "-" * 31 + " USER CONFIRMED MESSAGES " + "-" * 24 + "\n"


class PrinterThroughApacheTest(GatewayTestCase):
    users = staticmethod(write_users)

    def setUp(self):
        set_lock(self.m.root, "127.0.0.1\nanna\n5")
        self.printer_dir = os.path.join(self.m.root, "tmp", "printer")
        os.makedirs(self.printer_dir, exist_ok=True)
        os.chmod(self.printer_dir, 0o2770)

    def tearDown(self):
        set_lock(self.m.root, None)
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)

    def test_printer_commands(self):
        s = StandIn(os.path.join(self.printer_dir, "socket_printer"), "ok")
        try:
            self.assertEqual(self.gw.command("CMD=10000 forcePrint=0"), {"Status": "OK"})
            self.assertEqual(s.take(), [b"CMD=15050\n__END__\n", b"CMD=10000\n__END__\n"])
            self.assertEqual(self.gw.command("CMD=13100 MsgID=3"), {"Status": "OK"})
            self.assertEqual(s.take(), [b"CMD=13100\nUID=3\n__END__\n"])
            # Another address has no login: nothing is sent.
            self.assertEqual(self.gw.command("CMD=10002", source="127.0.0.2"), {"Status": "Error:NotLoggedIn"})
            self.assertEqual(s.take(), [])
        finally:
            s.stop()
        self.assertEqual(self.gw.command("CMD=10010", source="127.0.0.2"),
                         {"InkStatus": "", "InkLevel": "", "InkColor": ""})
        self.assertEqual(self.gw.command("CMD=20060"), {"Status": "Wait"})

    def test_messages_listed_and_confirmed(self):
        self.m.send("CMD=1100")  # no project: the manager posts E1100
        answer = self.gw.command("CMD=20010")
        self.assertEqual([m["ID"] for m in answer["EditorMessages"]], ["E1100"])
        self.assertEqual(answer["PrinterMessages"], [])
        with open(self.m.msg_path) as f:
            text = f.read()
        self.assertEqual(self.gw.command("CMD=20011"), {})
        self.assertEqual(os.path.getsize(self.m.msg_path), 0)
        self.assertTrue(self.m.log().endswith(BLOCK_HEADER + text + "-" * 80 + "\n"))
        self.assertEqual(self.gw.command("CMD=20010")["EditorMessages"], [])
        # The manager posts into the emptied file again.
        self.m.send("CMD=1100")
        self.assertEqual(len(self.gw.command("CMD=20010")["EditorMessages"]), 1)


if __name__ == "__main__":
    unittest.main()
