"""1030 (continue editing) after each kind of change: the short-info file it writes
is the one 1100 makes anew from the project, and a change that shows in that file
shows in what 1030 writes next. Between steps the web side's edits of "Project.tmp"
are written over again by a 1030 that follows another."""
import os
import signal
import sys
import time
import unittest

from projectfiles import COUNTER_TEMPLATE, ProjectTestCase, edit, read_bytes, write
from tvqmanager import END

CLIP = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProjectObject>
  <Group x="0" y="0" w="10" h="10"/>
  <Object ObjectType="TextObject" ObjectName="Pasted" ObjectIDinfo="0" x="30" y="8" w="10" h="16" AutoSize="1"
          Text="P" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16"/>
</TVQ_PrinterProjectObject>
"""


class ContinueAfterChangesTest(ProjectTestCase):
    def continue_twice(self, params):
        """1030 twice, the web side's edit of "Project.tmp" between: both write the same file."""
        m = self.m
        first = m.send("CMD=1030", f"Param1={params[0]}", f"Param2={params[1]}")
        text = read_bytes(self.tmp_info)
        edit(self.tmp_info, "ProjectSettings", w=4321, FriendlyName="edited by hand")
        second = m.send("CMD=1030", f"Param1={params[0]}", f"Param2={params[1]}")
        self.assertEqual(second, first)
        self.assertEqual(read_bytes(self.tmp_info), text)
        return text

    def after(self, params):
        """(what 1030 writes, what 1100 then makes anew, 1030's answer)."""
        answer = self.m.send("CMD=1030", f"Param1={params[0]}", f"Param2={params[1]}")
        written = read_bytes(self.tmp_info)
        self.assertEqual(self.m.send("CMD=1100"), END)
        return written, read_bytes(self.tmp_info), answer

    def quiet_backup(self):
        done = self.m.log().count("Project quietly saved")
        self.m.send_signal(signal.SIGUSR2)
        deadline = time.monotonic() + 20
        while self.m.log().count("Project quietly saved") == done:
            self.assertLess(time.monotonic(), deadline, "no quiet backup")
            time.sleep(0.02)

    def test_each_change_shows_in_the_next_continue(self):
        m = self.m
        write(self.path("ProjectTemplates/Counter.prj"), COUNTER_TEMPLATE)
        write(self.work("clip.tmp"), CLIP)

        def edit_project(**attrs):
            edit(self.tmp_info, "ProjectSettings", **attrs)

        def edit_selection(**attrs):
            edit(self.work("Object.tmp"), "Object", **attrs)

        # (what, request (or a step of its own), shows in the short-info file, parameters of 1030)
        steps = [
            ("template", ["CMD=1001", "ProjectTemplatePath=ProjectTemplates/Counter.prj", "ProjectPath=projects/C"],
             True, ("www", "1")),
            ("custom parameters", None, True, ("www", "2")),
            ("new text", ["CMD=1400", "POS=40 4"], True, ("www", "2")),
            ("new image", ["CMD=1420", "POS=3 5"], True, ("www", "2")),
            ("new barcode", ["CMD=1440", "POS=60 2"], True, ("www", "2")),
            ("new shape", ["CMD=1460", "POS=3 5", "POS2=20 30", "ShapeType=0"], True, ("www", "2")),
            ("new spacer", ["CMD=1480", "POS=90 0", "ObjectType=1"], True, ("www", "2")),
            ("selection by identifier", ["CMD=1200", "ObjectID=1", "Ctrl=0"], False, ("www", "2")),
            ("selection by area", ["CMD=1210", "POS=0 0", "POS2=199 31", "Ctrl=0"], False, ("www", "2")),
            ("selection of one", ["CMD=1200", "ObjectID=1", "Ctrl=0"], False, ("www", "2")),
            ("object edit", lambda: (edit_selection(x=70, y=9), m.send("CMD=1300"))[1], True, ("www", "2")),
            ("variable field", ["CMD=1500", "ObjectID=1", "VF_TYPE=10"], True, ("www", "2")),
            ("field preview", ["CMD=1510", "ObjectID=0"], False, ("www", "2")),
            ("print preview", ["CMD=3000"], False, ("www", "2")),
            ("next print preview", ["CMD=3010"], False, ("www", "2")),
            ("paste", ["CMD=1310", "FilePath=clip.tmp"], True, ("www", "2")),
            ("reorder", ["CMD=1910", "ObjectID=0", "ObjectID_New=3"], True, ("www", "2")),
            ("delete", ["CMD=1900", "ObjectID=2"], True, ("www", "2")),
            ("project width", lambda: (edit_project(w=150), m.send("CMD=2000"))[1], True, ("www", "2")),
            ("printing parameters", lambda: (edit(self.tmp_info, "PrintingParams", Pressure=41), m.send("CMD=2005"))[1],
             True, ("www", "2")),
            ("quiet backup", self.quiet_backup, False, ("www", "2")),
            ("save", ["CMD=1020", "ProjectPath=projects/D"], False, ("www", "2")),
            ("new project", ["CMD=1000", "ProjectPath=projects/E"], True, ("www", "2")),
            ("open", ["CMD=1010", "ProjectPath=projects/D"], True, ("www", "3")),
            ("short-info file read back", lambda: (edit_project(h=40), m.send("CMD=2000"))[1], True, ("www", "3")),
        ]
        before = None
        for what, request, shows, params in steps:
            with self.subTest(what):
                if before is not None:
                    # Made with the parameters before the step; nothing else has run since.
                    before = self.continue_twice(before_params)
                # No request: the parameters of the 1030 below are the change.
                answer = request() if callable(request) else m.send(*request) if request else END
                if answer is not None:
                    self.assertTrue(answer.endswith(END) and b"Error" not in answer, answer)
                written, fresh, answer = self.after(params)
                self.assertEqual(written, fresh)
                self.assertIn(f'CustomParam_1="{params[1]}"'.encode(), written)
                if before is not None and shows:
                    self.assertNotEqual(written, before)
                before, before_params = written, params

        # What 1030 answers follows the saves and changes as well.
        self.assertEqual(self.continue_twice(("www", "3")), before)
        self.assertEqual(m.send("CMD=1030", "Param1=www", "Param2=3"), b"ProjectPath=D.prj\nIsSaved=0\n" + END)
        self.assertEqual(m.send("CMD=1020"), END)
        self.assertEqual(m.send("CMD=1030", "Param1=www", "Param2=3"), b"ProjectPath=D.prj\nIsSaved=1\n" + END)
        self.assertEqual(m.send("CMD=1050"), END)
        self.assertEqual(m.send("CMD=1030", "Param1=www", "Param2=3"), b"Status=Error\n" + END)
        self.assertFalse(os.path.exists(self.tmp_info))
        self.assertEqual(m.send("CMD=1010", "ProjectPath=projects/D"), END)
        written, fresh, _ = self.after(("www", "3"))
        self.assertEqual(written, fresh)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
