"""The editor's work files ("Project.tmp", "Object.tmp" and the previews) are
written without waiting for the disk, yet a manager killed (SIGKILL) at any point
leaves every file whole: a save that was answered holds the saved project, and a
reader of a work file finds the old or the new one, never part of one."""
import os
import random
import signal
import sys
import threading
import unittest
import xml.etree.ElementTree as ET

from PIL import Image

from tvqmanager import END, Manager, request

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
    for name in ("Object.tmp",):
        path = os.path.join(m.workdir, name)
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
        """A reader parses the work files after every answered command (and while
        the next one runs); the manager is killed with one command in flight after
        a random number of them; each round the files are whole."""
        rng = random.Random(45)
        with Manager() as m:
            for round_ in range(5):
                m.start()
                if round_ == 0:
                    self.assertEqual(m.send("CMD=1000", f"ProjectPath={PROJECT}"), END)
                    for i in range(3):
                        self.assertEqual(m.send("CMD=1400", f"POS={10 + 60 * i} 20", "type=0"), END)
                else:
                    self.assertEqual(m.send("CMD=1010", f"ProjectPath={PROJECT}"), END)
                commands = [
                    ("CMD=1030",),
                    ("CMD=1200", "ObjectID=0", "Ctrl=0"),
                    ("CMD=1200", "ObjectID=1", "Ctrl=0"),
                    ("CMD=1200", "ObjectID=2", "Ctrl=1"),
                    ("CMD=1030",),
                    ("CMD=1020", f"ProjectPath={PROJECT}"),
                ]
                failures = []
                wanted = threading.Semaphore(0)
                done = threading.Semaphore(0)
                stop = threading.Event()

                def reader():
                    while True:
                        wanted.acquire()
                        if stop.is_set():
                            return
                        try:
                            check_work_files(m)
                        except Exception as e:  # any torn or missing file
                            failures.append(repr(e))
                        done.release()

                thread = threading.Thread(target=reader)
                thread.start()
                try:
                    for i in range(rng.randrange(5, 30)):
                        wanted.release()  # read while this command runs...
                        answer = m.send(*commands[i % len(commands)])
                        self.assertTrue(answer.endswith(END) and b"Error" not in answer, answer)
                        done.acquire()
                        wanted.release()  # ...and after its answer
                        done.acquire()
                finally:
                    stop.set()
                    wanted.release()
                    thread.join()
                self.assertEqual(failures, [])
                # One more command sent, and the kill right behind it.
                s = m.connect()
                s.sendall(request(*commands[rng.randrange(len(commands))]))
                m.send_signal(signal.SIGKILL)
                m.wait()
                s.close()
                self.assertEqual(check_work_files(m), 3)
                self.assertEqual(object_count(os.path.join(m.root, PROJECT + ".prj")), 3)
            m.start()
            self.assertEqual(m.send("CMD=1010", f"ProjectPath={PROJECT}"), END)
            self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
