"""Batches through the real Apache cut (SIGTERM, or the run's own time limit) while the
manager holds up a row's save or the first project's 1001, whether the manager then
carries the request out after the run has gone, drops it, or had carried it out
without answering: the stop line counts exactly the projects on disk, each holding
its own row; the user's next commands find no project without its row and write
into none of the run's."""
import os
import random
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from batchapache import ROWS, BatchServer, BatchTestCase, program_below
from heldmanager import HeldManager
from objectfiles import alive

RUN_SECONDS = 5  # the run's own time limit on the limited server
ROUNDS = 20
USER = ["CMD=1400 PosX=40 PosY=0 VF_TYPE=0",
        "CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=17 y=3 w=20 h=10",
        "CMD=1020 overwriteFile=0 Filename="]


class RunLimit(BatchServer):
    def block(self, text):
        return text + f"    SetEnv TVQ_BATCH_SECONDS {RUN_SECONDS}\n"


class CutSavesTest(BatchTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.limited = RunLimit(cls.m, "cut-limit").prepare().start()

    @classmethod
    def tearDownClass(cls):
        cls.limited.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.held = HeldManager(self.m)
        self.addCleanup(self.held.close)

    def cut_run(self, gw, folder, target, mode, sigterm):
        """Runs a batch whose `target` request the manager holds up as `mode` says, cuts
        it (SIGTERM, or its own time limit) and lets the request go once the run has
        ended."""
        if os.path.exists(self.results_path):
            os.remove(self.results_path)  # an earlier run's
        self.held.arm(*target, mode)
        poster = threading.Thread(target=lambda: gw.post(
            f"CSVFilePath=/editor/tmp/projects_template.csv Directory={folder} AlignToBottom=0",
            path="/cgi-bin/batchgen", timeout=300))
        poster.start()
        # Bounded only so that a fault cannot hang the test.
        self.assertTrue(self.held.held.wait(120), "the request was not held up")
        pid = program_below(gw.proc.pid, os.path.join(gw.server, "cgi-bin", "batchgen"))
        self.assertIsNotNone(pid, "batchgen not found below the test's Apache")
        if sigterm:
            os.kill(pid, signal.SIGTERM)
        poster.join(300)
        self.assertFalse(poster.is_alive())
        deadline = time.monotonic() + 60
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertFalse(alive(pid))
        self.held.release.set()
        self.assertTrue(self.held.done.wait(120))

    def check_folder(self, folder, made):
        """The folder holds the projects of rows 1 to `made`, each with its own row and
        preview, and nothing else; no first project is left in the work folder."""
        base = os.path.join(self.m.root, "projects", folder)
        width = len(str(ROWS))
        names = sorted(os.listdir(base)) if os.path.isdir(base) else []
        expected = [str(i).zfill(width) for i in range(1, made + 1)]
        self.assertEqual(names, sorted([n + ".prj" for n in expected] + [n + ".prv" for n in expected]))
        for i, name in enumerate(expected, 1):
            objects = ET.parse(os.path.join(base, name + ".prj")).getroot().findall("Object")
            self.assertEqual([(o.get("Text"), int(o.get("x"))) for o in objects], [(f"Text {i}", 0)], name)

    def test_cut_while_a_save_or_the_first_project_waits(self):
        self.write_csv(ROWS)
        rng = random.Random(741)
        modes = ("runs", "drops", "answered")
        for r in range(ROUNDS):
            sigterm = r % 2 == 0
            row = rng.randint(1, 4)
            target = (1001, 1) if r % 4 in (0, 1) else (1020, row)
            mode = modes[(r // 2) % 3]
            folder = f"Cut{r}"
            with self.subTest(round=r, sigterm=sigterm, target=target, mode=mode):
                self.cut_run(self.gw if sigterm else self.limited, folder, target, mode, sigterm)
                made, progress, _ = self.read_stopped(
                    folder, "Stopped on SIGTERM" if sigterm else "Stopped at the time limit")
                if target[0] == 1001:
                    self.assertEqual((made, progress), (0, []))
                else:
                    # Counted when the manager saved it before the cut.
                    self.assertEqual(len(progress), row)
                    self.assertEqual(made, row if mode == "answered" else row - 1)
                if mode != "runs":
                    self.check_folder(folder, made)
                for body in USER:
                    self.assertIsInstance(self.gw.command(body), dict)
                self.check_folder(folder, made)
                work = os.path.join(self.m.root, "tmp", "editor")
                self.assertEqual([n for n in os.listdir(work) if n.startswith("tvq_editor-batch")], [])
        self.assertNotIn("Sanitizer", self.gw.log() + self.limited.log())
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    unittest.main()
