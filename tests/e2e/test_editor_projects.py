"""Project commands over the real editor socket: create, create from a template,
open, save, continue, close, short-info file and loading it back."""
import os
import sys
import unittest

from projectfiles import (
    COUNTER_TEMPLATE, PALETTE_GREEN, PALETTE_WHITE, ProjectTestCase, edit, objects, png_info,
    printing_params, read_bytes, settings, write, xml_valid,
)
from tvqmanager import END

ERROR = b"Status=Error\n" + END
EXAMPLE = "ProjectTemplatePath=ProjectTemplates/Example label.prj"


class ProjectCommandsTest(ProjectTestCase):
    manager_args = ["-i100"]

    def check_work_files(self, w, h, params, count):
        """The short-info file and the work preview (editor palette) of the open project."""
        self.assertTrue(xml_valid(self.tmp_info))
        s = settings(self.tmp_info)
        self.assertEqual((s["w"], s["h"], s["ShortInfo"]), (str(w), str(h), "1"))
        self.assertEqual((s["CustomParam_0"], s["CustomParam_1"]), params)
        self.assertIn("PixCount", s)
        self.assertEqual(len(objects(self.tmp_info)), count)
        self.assertEqual(png_info(self.tmp_prv), (w, h, "P", PALETTE_WHITE))

    def check_project_file(self, relative, w, h, count):
        """A project file and the picture beside it (save palette)."""
        prj = self.path(relative)
        self.assertTrue(xml_valid(prj))
        s = settings(prj)
        self.assertEqual((s["w"], s["h"]), (str(w), str(h)))
        self.assertEqual(len(objects(prj)), count)
        self.assertEqual(png_info(prj[: -len(".prj")] + ".prv"), (w, h, "P", PALETTE_GREEN))

    def test_road_template_save_close_open_continue(self):
        m = self.m
        self.assertEqual(
            m.send("CMD=1001", EXAMPLE, "ProjectPath=projects//Line/A", "Param1=www", "Param2=7"), END)
        self.check_work_files(200, 32, ("www", "7"), 1)
        self.check_project_file("projects/Line/A.prj", 200, 32, 1)
        self.assertEqual(objects(self.path("projects/Line/A.prj"))[0]["Text"], "TVQ Label")
        log = m.log()
        self.assertIn('(Editor Manager) *** Loading template:"ProjectTemplates/Example label.prj" ***\n', log)
        self.assertIn(f'(Editor Manager) Full template path:"{self.root}/ProjectTemplates/Example label.prj"\n', log)

        # The path is answered as the request gave it, after its first "/".
        self.assertEqual(self.continue_editing("5"), b"ProjectPath=/Line/A.prj\nIsSaved=1\n" + END)
        self.assertEqual(settings(self.tmp_info)["CustomParam_1"], "5")

        edit(self.tmp_info, "ProjectSettings", w=180)
        self.assertEqual(m.send("CMD=2000"), END)
        self.assertEqual(self.continue_editing(), b"ProjectPath=/Line/A.prj\nIsSaved=0\n" + END)

        self.assertEqual(m.send("CMD=1020"), END)
        self.check_project_file("projects/Line/A.prj", 180, 32, 1)
        self.assertIn('(Editor Manager) *** Project saved:"projects//Line/A.prj" ***\n', m.log())
        self.assertEqual(self.continue_editing(), b"ProjectPath=/Line/A.prj\nIsSaved=1\n" + END)

        self.assertEqual(m.send("CMD=1050"), END)
        self.assertFalse(os.path.exists(self.tmp_info))
        self.assertIn('(Editor Manager) *** Project closed:"projects//Line/A.prj" ***\n', m.log())
        self.assertEqual(self.continue_editing(), ERROR)

        self.assertEqual(
            m.send("CMD=1010", "ProjectPath=projects//Line/A.prj", "Param1=www", "Param2=3"), END)
        self.check_work_files(180, 32, ("www", "3"), 1)
        self.assertEqual(self.continue_editing("3"), b"ProjectPath=/Line/A.prj\nIsSaved=1\n" + END)
        log = m.log()
        self.assertIn('(Editor Manager) *** Loading project:"projects//Line/A.prj" ***\n', log)
        self.assertIn(f'(Editor Manager) Full project path:"{self.root}/projects//Line/A.prj"\n', log)
        self.assertRegex(log, r"\(Editor Manager\) First Render time\[ms\]:\d+\n")
        self.assertRegex(log, r"\(Editor Manager\) Second Render time\[ms\]:\d+\n")

    def test_open_starts_variable_fields_and_template_does_not(self):
        m = self.m
        write(self.path("ProjectTemplates/Counter.prj"), COUNTER_TEMPLATE)
        self.assertEqual(m.send("CMD=1001", "ProjectTemplatePath=ProjectTemplates/Counter", "ProjectPath=projects/C"), END)
        created = int(objects(self.tmp_info)[0]["w"])   # the counter's initial value, "0"
        self.assertEqual(m.send("CMD=1010", "ProjectPath=projects/C"), END)
        opened = int(objects(self.tmp_info)[0]["w"])    # after the start step, "4242"
        self.assertGreater(opened, created)

    def test_create_new_project_names_its_file(self):
        cases = [
            ("projects/B.txt", "projects/B.prj"),
            ("projects/B", "projects/B.prj"),
            # a dot in a folder name stays; only the last component loses its extension
            ("projects/v1.2/b", "projects/v1.2/b.prj"),
            ("projects/v1.2/b.old.x", "projects/v1.2/b.old.prj"),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                self.assertEqual(self.m.send("CMD=1000", f"ProjectPath={given}", "Param1=p1", "Param2=p2"), END)
                self.check_project_file(expected, 128, 128, 0)
                self.check_work_files(128, 128, ("p1", "p2"), 0)
                self.assertEqual(self.continue_editing(),
                                 f"ProjectPath={expected.split('/', 1)[1]}\nIsSaved=1\n".encode() + END)
        self.assertFalse(os.path.exists(self.path("projects/v1.prj")))

    def test_save_names_its_file(self):
        self.assertEqual(self.m.send("CMD=1001", EXAMPLE, "ProjectPath=projects/S"), END)
        for given, expected in [("projects/v2.0/s", "projects/v2.0/s.prj"), ("projects/T.xml", "projects/T.prj")]:
            with self.subTest(given=given):
                self.assertEqual(self.m.send("CMD=1020", f"ProjectPath={given}"), END)
                self.check_project_file(expected, 200, 32, 1)
        self.assertFalse(os.path.exists(self.path("projects/v2.prj")))

    def test_create_without_name_never_overwrites(self):
        m = self.m
        # No name yet: "UnnamedProject.xml" in the data root, its picture beside it.
        self.assertEqual(m.send("CMD=1000"), END)
        unnamed = self.path("UnnamedProject.xml")
        self.assertTrue(xml_valid(unnamed))
        self.assertEqual(png_info(self.path("UnnamedProject.prv")), (128, 128, "P", PALETTE_GREEN))
        self.assertEqual(self.continue_editing(), b"ProjectPath=UnnamedProject.xml\nIsSaved=1\n" + END)

        # The file exists now: a second 1000 without a name changes nothing.
        edit(self.tmp_info, "ProjectSettings", w=150)
        self.assertEqual(m.send("CMD=2000"), END)
        before = read_bytes(unnamed)
        self.assertEqual(m.send("CMD=1000"), ERROR)
        self.assertEqual(read_bytes(unnamed), before)
        self.assertEqual(settings(self.tmp_info)["w"], "150")
        self.assertEqual(self.continue_editing(), b"ProjectPath=UnnamedProject.xml\nIsSaved=0\n" + END)

        # The same for a named project: its file is not overwritten by an empty one.
        self.assertEqual(m.send("CMD=1001", EXAMPLE, "ProjectPath=projects/A"), END)
        before = read_bytes(self.path("projects/A.prj"))
        self.assertEqual(m.send("CMD=1000"), ERROR)
        self.assertEqual(read_bytes(self.path("projects/A.prj")), before)
        self.assertEqual(self.continue_editing(), b"ProjectPath=A.prj\nIsSaved=1\n" + END)

        # With a name that exists, 1000 overwrites on purpose (the gateway asked first).
        self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/A"), END)
        self.check_project_file("projects/A.prj", 128, 128, 0)

    def test_change_project_takes_size_names_and_printing_params_only(self):
        for number in (2000, 2005):
            with self.subTest(command=number):
                m = self.m
                self.assertEqual(m.send("CMD=1001", EXAMPLE, f"ProjectPath=projects/E{number}"), END)
                edit(self.tmp_info, "ProjectSettings", w=150, h=24, PrintHeadName="X", FriendlyName="Y",
                     ObjectsCount=5)
                edit(self.tmp_info, "PrintingParams", Resolution=500, DotSize=2)
                edit(self.tmp_info, "Object", x=60, ObjectName="Renamed")
                self.assertEqual(m.send(f"CMD={number}"), END)
                self.assertEqual(self.continue_editing(), f"ProjectPath=E{number}.prj\nIsSaved=0\n".encode() + END)

                self.check_work_files(150, 24, ("www", "1000"), 1)
                s = settings(self.tmp_info)
                self.assertEqual((s["PrintHeadName"], s["FriendlyName"], s["ObjectsCount"]), ("X", "Y", "1"))
                self.assertEqual((objects(self.tmp_info)[0]["x"], objects(self.tmp_info)[0]["ObjectName"]),
                                 ("2", "Text 1"))

                self.assertEqual(m.send("CMD=1020"), END)
                prj = self.path(f"projects/E{number}.prj")
                self.check_project_file(f"projects/E{number}.prj", 150, 24, 1)
                self.assertEqual((settings(prj)["PrintHeadName"], settings(prj)["FriendlyName"]), ("X", "Y"))
                self.assertEqual((printing_params(prj)["Resolution"], printing_params(prj)["DotSize"]), ("500", "2"))
                self.assertEqual(objects(prj)[0]["x"], "2")

    def test_get_project_data_rewrites_short_info(self):
        self.assertEqual(self.m.send("CMD=1001", EXAMPLE, "ProjectPath=projects/G", "Param1=www", "Param2=2"), END)
        os.remove(self.tmp_info)
        self.assertEqual(self.m.send("CMD=1100"), END)
        self.check_work_files(200, 32, ("www", "2"), 1)

    def test_shipped_batch_template(self):
        """The fixed template of the batch generator: empty, 1000 by 32 dots."""
        self.assertEqual(self.m.send(
            "CMD=1001", "ProjectTemplatePath=ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj",
            "ProjectPath=projects/Batch/07.prj"), END)
        self.check_project_file("projects/Batch/07.prj", 1000, 32, 0)
        self.assertEqual(settings(self.path("projects/Batch/07.prj"))["PrintHeadName"], "TVQ-Electromagnetic-32")


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
