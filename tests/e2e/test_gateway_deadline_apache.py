"""A manager held up (SIGSTOP) for longer than the web server's Timeout while the page
keeps sending commands through the real Apache, its Timeout as the project configures
it: every command answers with the gateway's JSON, none with the server's error page,
and once the manager goes on everything works again."""
import json
import os
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from objectweb import LockedWeb
from tvqgateway import GatewayTestCase

HELD_SECONDS = 65  # beyond the server's Timeout (60 s)
OPEN = "CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=0 ProjectPath=Held.prj UserLevel=5"
# What the page sends, seconds apart, while the manager does not answer: a read that
# takes the exchange lock first, then the open (a close and an open: two exchanges)
# waiting behind it, then selections, changes, reads and a save.
REQUESTS = ["CMD=1100", OPEN, "CMD=20080", "CMD=1200 ObjectID=0 ctrlKey=0",
            "CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=3 y=2 w=20 h=10", "CMD=1100",
            "CMD=1400 PosX=30 PosY=0 VF_TYPE=0", "CMD=20015", "CMD=1020 overwriteFile=0 Filename=",
            "CMD=1100", OPEN, "CMD=20080", "CMD=1200 ObjectID=0 ctrlKey=0", "CMD=1100",
            "CMD=1300 SendCmdOnly=1 ObjectID=0 Mode=Params", "CMD=20015", "CMD=1100",
            "CMD=1400 PosX=50 PosY=0 VF_TYPE=0", "CMD=1100", "CMD=1030 UserLevel=5"]
SPACING = 2.0  # seconds between two requests
# Afterwards: the changes queued while the manager was held may have left a backup.
REOPEN = OPEN.replace("ForceOpen=0", "ForceOpen=1")


class HeldManagerTest(LockedWeb, GatewayTestCase):
    def test_every_command_answers_json_while_the_manager_is_held(self):
        self.assertEqual(len(REQUESTS), 20)
        self.assertEqual(self.gw.command("CMD=1001 Directory= Filename=Held overwriteFile=1 ForceOpen=1 "
                                         "CreateProjectDir=0 TemplatePath=Example%20label UserLevel=5"),
                         {"Status": "OK"})
        self.assertEqual(self.gw.command("CMD=1400 PosX=0 PosY=0 VF_TYPE=0")["Status"], "OK")
        self.assertEqual(self.gw.command("CMD=1020 overwriteFile=0 Filename="), {"Status": "OK"})

        answers = [None] * len(REQUESTS)

        def send(i):
            answers[i] = self.gw.post(REQUESTS[i], timeout=300)

        self.m.send_signal(signal.SIGSTOP)
        held = time.monotonic()
        try:
            threads = []
            for i in range(len(REQUESTS)):
                t = threading.Thread(target=send, args=(i,))
                t.start()
                threads.append(t)
                time.sleep(SPACING)
            time.sleep(max(0.0, held + HELD_SECONDS - time.monotonic()))
        finally:
            self.m.send_signal(signal.SIGCONT)
        for t in threads:
            t.join(300)
            self.assertFalse(t.is_alive())

        for body, (status, data) in zip(REQUESTS, answers):
            with self.subTest(body):
                self.assertEqual(status, 200, data[:300])
                # The gateway's object (a failed step answers "{}" or its `Status`),
                # never the server's page.
                self.assertIsInstance(json.loads(data), dict)

        # The manager goes on with what was queued; then the page works as before.
        deadline = time.monotonic() + 120
        while self.gw.command(REOPEN).get("Status") != "OK" and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(self.gw.command(REOPEN), {"Status": "OK"})
        self.assertEqual(self.gw.command("CMD=1400 PosX=70 PosY=0 VF_TYPE=0")["Status"], "OK")
        self.assertEqual(self.gw.command("CMD=1020 overwriteFile=0 Filename="), {"Status": "OK"})
        saved = ET.parse(os.path.join(self.m.root, "projects", "Held.prj")).getroot()
        self.assertIn(70, [int(o.get("x")) for o in saved.findall("Object")])
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    unittest.main()
