"""A manager killed (SIGKILL) in the middle of saves leaves no temporary file
behind once it has started again, and every file it wrote is whole."""
import fcntl
import os
import random
import signal
import sys
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from crashpoints import temporary_files
from tvqmanager import END, Manager


class KilledSavesTest(unittest.TestCase):
    def test_sigkill_during_saves_leaves_no_temporary_file(self):
        rng = random.Random(7)
        with Manager() as m:
            # What kills between naming and renaming leave, and the temporary file
            # of a write at work (its file held by this process, as a writer holds
            # it).
            os.makedirs(os.path.join(m.root, "projects"), exist_ok=True)
            stale = [os.path.join(m.root, "projects", name) for name in (".K.prj.tvqtmp0", ".K.prj.tvqtmp5")]
            alive = os.path.join(m.root, "projects", ".L.prj.tvqtmp0")
            for path in stale + [alive]:
                with open(path, "w") as f:
                    f.write("half")
            held = open(alive)
            fcntl.flock(held, fcntl.LOCK_EX)

            for round_ in range(4):
                m.start()
                if round_ == 0:
                    self.assertEqual([p for p in stale if os.path.exists(p)], [])
                self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/K"), END)
                for _ in range(30):
                    self.assertEqual(m.send("CMD=1400", "POS=5 5"), END)
                # 20 saves; the manager is killed at a random moment among them.
                killer = threading.Timer(rng.uniform(0.0, 0.4), lambda: m.proc.send_signal(signal.SIGKILL))
                killer.start()
                saves = 0
                for i in range(20):
                    try:
                        m.send("CMD=1020", f"ProjectPath=projects/K{i % 3}")
                        saves += 1
                    except OSError:
                        break
                killer.join()
                m.wait()
                self.assertEqual(m.proc.returncode, -signal.SIGKILL)

            m.start()
            self.assertEqual(temporary_files(m.root), [alive])
            # Every project file written is whole.
            for i in range(3):
                path = os.path.join(m.root, "projects", f"K{i}.prj")
                if os.path.exists(path):
                    ET.parse(path)
            self.assertEqual(m.stop(), 0)
            held.close()


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
