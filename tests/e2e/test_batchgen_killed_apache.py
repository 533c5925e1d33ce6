"""A batch through the real Apache killed (SIGKILL) at random rows, then the user's
page goes on creating, moving and saving: every project the batch made holds its own
row, whatever the user sent after it died."""
import json
import os
import random
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from batchapache import BatchTestCase, program_below

ROWS = 2000
ROUNDS = 10
USER = ["CMD=1400 PosX=40 PosY=0 VF_TYPE=0",
        "CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=17 y=3 w=20 h=10",
        "CMD=1020 overwriteFile=0 Filename="]


class KilledBatchTest(BatchTestCase):
    def kill_batch_at_row(self, folder, row, rng):
        if os.path.exists(self.results_path):
            os.remove(self.results_path)  # an earlier run's
        poster = threading.Thread(target=lambda: self.gw.post(
            f"CSVFilePath=/editor/tmp/projects_template.csv Directory={folder} AlignToBottom=0",
            path="/cgi-bin/batchgen", timeout=900))
        poster.start()
        program = os.path.join(self.gw.server, "cgi-bin", "batchgen")
        deadline = time.monotonic() + 300  # bounded only so that a fault cannot hang the test
        pid = None
        while time.monotonic() < deadline and poster.is_alive():
            if self.progress() >= row:
                time.sleep(rng.uniform(0, 0.03))  # somewhere in the row
                pid = program_below(self.gw.proc.pid, program)
                break
            time.sleep(0.005)
        self.assertIsNotNone(pid, "batchgen not found below the test's Apache")
        os.kill(pid, signal.SIGKILL)
        poster.join(300)
        self.assertFalse(poster.is_alive())

    def test_rows_stay_their_own_after_a_killed_batch(self):
        self.write_csv(ROWS)
        width = len(str(ROWS))
        rng = random.Random(692)
        for r in range(ROUNDS):
            folder = f"Killed{r}"
            # Beyond the first row, whose project is made from the template first.
            row = rng.randint(2, 60)
            with self.subTest(round=r, row=row):
                self.kill_batch_at_row(folder, row, rng)
                for body in USER:
                    status, data = self.gw.post(body)
                    self.assertEqual(status, 200)
                    self.assertIsInstance(json.loads(data), dict)
                base = os.path.join(self.m.root, "projects", folder)
                names = sorted(n for n in os.listdir(base) if n.endswith(".prj"))
                self.assertGreaterEqual(len(names), row - 1)
                for name in names:
                    objects = ET.parse(os.path.join(base, name)).getroot().findall("Object")
                    i = int(name[:-len(".prj")])
                    self.assertEqual(len(name), width + len(".prj"))
                    self.assertEqual([(o.get("Text"), int(o.get("x"))) for o in objects], [(f"Text {i}", 0)], name)
        self.assertNotIn("Sanitizer", self.gw.log())
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    unittest.main()
