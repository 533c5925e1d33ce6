"""The editor's work files ("Project.tmp", "Object.tmp" and the previews) are
written without waiting for the disk, yet a manager killed (SIGKILL) at any point
leaves every file whole: a save that was answered holds the saved project, and a
reader of a work file finds the old or the new one, never part of one."""
import itertools
import os
import random
import signal
import sys
import threading
import unittest
import xml.etree.ElementTree as ET

from PIL import Image

from tvqmanager import END, Manager

PROJECT = "projects/W"


def object_count(path):
    """The number of objects of a project or short-info file (which must parse)."""
    root = ET.parse(path).getroot()
    return sum(1 for _ in root.iter("Object"))


def check_png(path):
    with Image.open(path) as im:
        im.load()
        return im.size


def check_work_files(m):
    """Every work file the editor has written is whole; the object count of
    "Project.tmp"."""
    path = os.path.join(m.workdir, "Object.tmp")
    if os.path.exists(path):
        ET.parse(path)
    for name in ("Project.prv", "Object.prv"):
        path = os.path.join(m.workdir, name)
        if os.path.exists(path):
            check_png(path)
    return object_count(os.path.join(m.workdir, "Project.tmp"))


class WorkFilesTest(unittest.TestCase):
    def test_sigkill_right_after_an_answered_save(self):
        with Manager() as m:
            for round_ in range(6):
                m.start()
                if round_ == 0:
                    self.assertEqual(m.send("CMD=1000", f"ProjectPath={PROJECT}"), END)
                else:
                    self.assertEqual(m.send("CMD=1010", f"ProjectPath={PROJECT}"), END)
                    self.assertEqual(object_count(os.path.join(m.root, PROJECT + ".prj")), round_)
                self.assertEqual(m.send("CMD=1400", f"POS={10 + 40 * round_} 10", "type=0"), END)
                self.assertTrue(m.send("CMD=1030").endswith(b"IsSaved=0\n" + END))
                # Killed as soon as the save is answered.
                self.assertEqual(m.send("CMD=1020", f"ProjectPath={PROJECT}"), END)
                m.send_signal(signal.SIGKILL)
                m.wait()
                self.assertEqual(m.proc.returncode, -signal.SIGKILL)
                saved = os.path.join(m.root, PROJECT + ".prj")
                self.assertGreater(os.path.getsize(saved), 0)
                self.assertEqual(object_count(saved), round_ + 1)
                check_png(os.path.join(m.root, PROJECT + ".prv"))
                self.assertEqual(check_work_files(m), round_ + 1)

    def test_readers_and_kills_find_whole_work_files(self):
        """A reader parses the work files over and over while commands run; after a
        random number of its passes it kills the manager, whatever command is under
        way. No pass, and no read after the kill, finds a torn file."""
        rng = random.Random(45)
        commands = [
            ("CMD=1030",),
            ("CMD=1200", "ObjectID=0", "Ctrl=0"),
            ("CMD=1200", "ObjectID=1", "Ctrl=0"),
            ("CMD=1200", "ObjectID=2", "Ctrl=1"),
            ("CMD=1030",),
            ("CMD=1020", f"ProjectPath={PROJECT}"),
        ]
        with Manager() as m:
            for round_ in range(6):
                m.start()
                if round_ == 0:
                    self.assertEqual(m.send("CMD=1000", f"ProjectPath={PROJECT}"), END)
                    for i in range(3):
                        self.assertEqual(m.send("CMD=1400", f"POS={10 + 60 * i} 20", "type=0"), END)
                    self.assertEqual(m.send(*commands[-1]), END)
                else:
                    self.assertEqual(m.send("CMD=1010", f"ProjectPath={PROJECT}"), END)
                failures = []
                stop = threading.Event()
                kill_after = rng.randrange(20, 400)

                def reader():
                    passes = 0
                    while not stop.is_set():
                        try:
                            check_work_files(m)
                        except Exception as e:  # a torn or missing file
                            failures.append(repr(e))
                        passes += 1
                        if passes == kill_after:
                            m.send_signal(signal.SIGKILL)

                thread = threading.Thread(target=reader)
                thread.start()
                try:
                    for i in itertools.count():
                        try:
                            answer = m.send(*commands[i % len(commands)])
                        except OSError:
                            break
                        if not answer.endswith(END):
                            break  # killed before its answer
                        self.assertNotIn(b"Error", answer)
                finally:
                    stop.set()
                    thread.join()
                m.wait()
                self.assertEqual(m.proc.returncode, -signal.SIGKILL)
                self.assertEqual(failures, [])
                self.assertEqual(check_work_files(m), 3)
                self.assertEqual(object_count(os.path.join(m.root, PROJECT + ".prj")), 3)
            m.start()
            self.assertEqual(m.send("CMD=1010", f"ProjectPath={PROJECT}"), END)
            self.assertEqual(m.stop(), 0)

if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
