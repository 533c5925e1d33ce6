"""batchgen through the real Apache while the address that runs it keeps selecting
and moving the open project's object at several rates: the edits are refused while
the run lasts, and every project holds its own row."""
import os
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from objectweb import LockedWeb
from tvqgateway import GatewayTestCase

BATCH_RUNNING = {"Status": "Error:BatchRunning"}

HEIGHTS = [5, 7, 12, 16, 25, 32]
FONTS = {5: "Font_5x5.xml", 7: "Font_7x5.xml", 12: "Font_12x7.xml", 16: "Font_16x10.xml",
         25: "Font_25x19.xml", 32: "Font_32x24.xml"}


class BatchWhileEditingTest(LockedWeb, GatewayTestCase):
    def tearDown(self):
        super().tearDown()
        self.assertIsNone(self.m.proc.poll())

    def test_batch_while_the_same_address_edits(self):
        rows = [(f"row{i:04d}", f"row text {i}", HEIGHTS[i % 6]) for i in range(2000)]
        root = self.m.root
        csv = os.path.join(root, "tmp", "editor", "tmp", "race.csv")
        with open(csv, "w") as f:
            f.write("".join(f"{n};{t};{h}\n" for n, t, h in rows))
        results = os.path.join(root, "tmp", "editor", "tmp", "project_generator_results")

        def results_text():
            try:
                with open(results) as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        batch = {}

        def run_batch():
            batch["answer"] = self.gw.post("CSVFilePath=/editor/tmp/race.csv Directory=Race AlignToBottom=0",
                                           path="/cgi-bin/batchgen", timeout=900)

        # Selections and moves of the batch's object, from the address that runs it,
        # at several rates (seconds between requests).
        senders = [("CMD=1200 ObjectID=0 ctrlKey=0", 0.5),
                   ("CMD=1200 ObjectID=0 ctrlKey=0", 0.02),
                   ("CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=40 y=5 w=30 h=20", 0.1),
                   ("CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=17 y=9 w=10 h=12", 0)]
        stop = threading.Event()
        seen = [[] for _ in senders]  # (answer, whether the run had ended when it came)

        def send(k):
            body, pause = senders[k]
            while not stop.is_set():
                answer = self.gw.command(body)
                seen[k].append((answer, results_text().endswith("Completed!\n")))
                time.sleep(pause)

        runner = threading.Thread(target=run_batch)
        runner.start()
        while "1/2000 - " not in results_text() and runner.is_alive():
            time.sleep(0.01)
        threads = [threading.Thread(target=send, args=(k,)) for k in range(len(senders))]
        for t in threads:
            t.start()
        runner.join()
        stop.set()
        for t in threads:
            t.join()

        self.assertEqual(batch["answer"][0], 200)
        self.assertEqual(results_text(), "".join(f"{i + 1}/2000 - Race/{n}.prj - {t}\n"
                                                 for i, (n, t, _) in enumerate(rows)) + "Completed!\n")
        for k, answers in enumerate(seen):
            with self.subTest(sender=senders[k]):
                during = [a for a, ended in answers if not ended]
                self.assertTrue(during)
                # Sent after the first row began and answered before the run ended: refused.
                for answer in during:
                    self.assertEqual(answer, BATCH_RUNNING)
                for answer, _ in answers:
                    self.assertIn("Status", answer)
        base = os.path.join(root, "projects", "Race")
        for name, text, height in rows:
            tree = ET.parse(os.path.join(base, name + ".prj")).getroot()
            objs = tree.findall("Object")
            self.assertEqual(len(objs), 1, name)
            o = objs[0]
            self.assertEqual((o.get("Text"), o.get("FontName"), int(o.get("x")), int(o.get("y"))),
                             (text, "fonts/Default/" + FONTS[height], 0, 0), name)
            self.assertEqual(int(tree.find("ProjectSettings").get("w")), int(o.get("w")), name)
        # Once the run is over, the same commands work again.
        self.assertEqual(self.gw.command("CMD=1200 ObjectID=0 ctrlKey=0")["Status"], "OK")


if __name__ == "__main__":
    unittest.main()
