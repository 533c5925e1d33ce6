"""What the editor commands owe the disk, and the dot count of the short-info
file.

A file-system sync waits for every program's writes on that file system, so
only a command that wrote a file holding the user's work or counts (a save, a
quiet backup, the variable-field store) syncs; a command whose writes are all
work files ("Project.tmp", "Object.tmp", the previews) syncs nothing. The syncs
are seen through strace attached to the manager.

"PixCount" of "Project.tmp" is the number of dark dots of the print bitmap as
the last render drew it: the black dots of the picture written from it."""
import os
import re
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET

from PIL import Image

from tvqmanager import END, Manager

SYNC = re.compile(r"\b(syncfs|sync)\(")

# A frame and a counter that steps by 7 with every print preview.
LABEL = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="400" h="120"/>
  <Object ObjectType="ShapeObject" ObjectName="Frame" x="0" y="0" w="400" h="120" ShapeType="0"
          Filled="0" LineWidth="4"/>
  <Object ObjectType="TextObject" ObjectName="Counter" x="20" y="20" w="10" h="60" AutoSize="1"
          Text="" FontName="fonts/Default/FreeSans.ttf" FontSize="48" FontSizeY="48">
    <VariableFManager VarFManType="Counter" UniqeID="VFcnt" CascadeDir="0" Min_1="0" Max_1="9999999"
                      StartVal_1="1" Step_1="7" StartMode_1="2" Visible_1="1" FormattingString_1="No. %07d"/>
  </Object>
</TVQ_PrinterProject>
"""


class Syncs:
    """strace attached to every thread of the manager, recording its syncs."""

    def __init__(self, m):
        self.out = os.path.join(m.tmp, "syncs.strace")
        self.proc = subprocess.Popen(
            ["strace", "-f", "-qq", "-e", "trace=syncfs,sync", "-o", self.out, "-p", str(m.proc.pid)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while self.tracer(m.proc.pid) == 0:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("strace did not attach")
            time.sleep(0.02)

    @staticmethod
    def tracer(pid):
        with open(f"/proc/{pid}/status") as f:
            return int(re.search(r"^TracerPid:\s*(\d+)", f.read(), re.M).group(1))

    def count(self):
        # strace writes a call's line when the call returns, before the
        # manager answers.
        try:
            with open(self.out) as f:
                return sum(1 for line in f if SYNC.search(line))
        except FileNotFoundError:
            return 0

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def dark_dots(path):
    """Dots of palette index 1 (black) in a picture of the editor palette."""
    with Image.open(path) as im:
        return im.histogram()[1]


def pix_count(path):
    return int(ET.parse(path).getroot().find("ProjectSettings").get("PixCount"))


class EditorSyncTest(unittest.TestCase):
    def setUp(self):
        self.m = Manager().start()
        self.syncs = Syncs(self.m)

    def tearDown(self):
        self.syncs.close()
        self.m.stop()
        self.m.close()

    def test_only_commands_that_wrote_work_or_counts_sync(self):
        m = self.m
        steps = [
            # (request lines, syncs, what)
            (["CMD=1000", "ProjectPath=projects/S"], 1, "new project, saved"),
            (["CMD=1400", "POS=10 10", "type=0"], 0, "new text object"),
            (["CMD=1500", "ObjectID=0", "VF_TYPE=10"], 0, "counter field"),
            (["CMD=1200", "ObjectID=0", "Ctrl=0"], 0, "selection"),
            (["CMD=1030"], 0, "continue editing"),
            (["CMD=1100"], 0, "short-info file"),
            (["CMD=2000"], 0, "short-info file loaded back"),
            (["CMD=3000"], 0, "first print preview"),
            (["CMD=3010"], 0, "next print preview"),
            (["CMD=1505", "ObjectID=0"], 1, "field reset: the store"),
            (["CMD=1020"], 1, "save"),
            (["CMD=1010", "ProjectPath=projects/S"], 0, "open over a saved project"),
            (["CMD=1460", "POS=5 5", "POS2=40 30", "ShapeType=0"], 0, "new shape"),
            (["CMD=1010", "ProjectPath=projects/S"], 1, "open over an unsaved one: its quiet backup"),
            (["CMD=1050"], 0, "close"),
        ]
        for lines, syncs, what in steps:
            before = self.syncs.count()
            answer = m.send(*lines)
            self.assertTrue(answer.endswith(END) and b"Error" not in answer, what)
            self.assertEqual(self.syncs.count() - before, syncs, what)
        self.assertIn("Project quietly saved", m.log())

    def test_failed_template_save_syncs_only_the_quiet_backup(self):
        m = self.m
        # A folder where the project file would have to be: the save fails.
        os.makedirs(os.path.join(m.root, "projects", "D.prj"))
        create = ["CMD=1001", "ProjectTemplatePath=ProjectTemplates/Example label.prj", "ProjectPath=projects/D"]
        steps = [
            # (request lines, answers an error, syncs, what)
            (["CMD=1000", "ProjectPath=projects/S"], False, 1, "new project, saved"),
            (create, True, 0, "failed save over a saved project"),
            (["CMD=1460", "POS=5 5", "POS2=40 30", "ShapeType=0"], False, 0, "new shape"),
            (create, True, 1, "failed save over an unsaved one: its quiet backup"),
        ]
        for lines, error, syncs, what in steps:
            before = self.syncs.count()
            answer = m.send(*lines)
            self.assertTrue(answer.endswith(END), what)
            self.assertEqual(b"Status=Error" in answer, error, what)
            self.assertEqual(self.syncs.count() - before, syncs, what)

    def test_pix_count_is_the_dots_the_last_render_drew(self):
        m = self.m
        with open(os.path.join(m.root, "projects", "P.prj"), "w", encoding="utf-8") as f:
            f.write(LABEL)
        info, project, preview = (os.path.join(m.workdir, n) for n in ("Project.tmp", "Project.prv", "Preview.prv"))
        steps = [
            (["CMD=1010", "ProjectPath=projects/P"], project),
            (["CMD=3000"], preview),
            (["CMD=3010"], preview),
            (["CMD=3010"], preview),
            (["CMD=1460", "POS=330 85", "POS2=395 115", "ShapeType=1"], project),
            (["CMD=1200", "ObjectID=1", "Ctrl=0"], project),
            (["CMD=1505", "ObjectID=1"], project),
            (["CMD=2000"], project),
            (["CMD=1910", "ObjectID=2", "ObjectID_New=0"], project),
            (["CMD=1900", "ObjectID=1"], project),
            (["CMD=1020"], project),
            (["CMD=1010", "ProjectPath=projects/P"], project),
        ]
        counts = set()
        for lines, picture in steps:
            answer = m.send(*lines)
            self.assertTrue(answer.endswith(END) and b"Error" not in answer, lines)
            # 1030 writes the short-info file without drawing.
            self.assertTrue(m.send("CMD=1030").endswith(END))
            self.assertEqual(pix_count(info), dark_dots(picture), lines)
            counts.add(pix_count(info))
        self.assertGreater(len(counts), 3)


if __name__ == "__main__":
    unittest.main()
