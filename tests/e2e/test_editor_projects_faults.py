"""Project commands on bad input over the real editor socket: missing and malformed
files, paths that leave the data root, failed saves, and the quiet backup of an
unsaved project that is replaced."""
import os
import shutil
import sys
import unittest

from objectfiles import png as png_pixels
from projectfiles import (
    PALETTE_GREEN, ProjectTestCase, edit, objects, png_info, read_bytes, settings, tree, write, xml_valid,
)
from tvqmanager import END

ERROR = b"Status=Error\n" + END
EXAMPLE = "ProjectTemplatePath=ProjectTemplates/Example label.prj"
MALFORMED = {
    "garbage": "this is no XML <<<",
    "truncated": '<?xml version="1.0"?>\n<TVQ_PrinterProject>\n  <ProjectSettings w="90" h="20"/>\n  <Obj',
    "no project root": '<?xml version="1.0"?>\n<Other><ProjectSettings w="90" h="20"/></Other>\n',
}


class FaultsTest(ProjectTestCase):
    def posted(self, code):
        return sum(1 for msg in self.m.messages() if msg.get("ID") == code)

    def open_example(self, name="A"):
        self.assertEqual(self.m.send("CMD=1001", EXAMPLE, f"ProjectPath=projects/{name}",
                                     "Param1=www", "Param2=1000"), END)

    def test_missing_template(self):
        self.open_example()  # leaves a short-info file that must go
        log = len(self.m.log())
        self.assertEqual(self.m.send("CMD=1001", "ProjectTemplatePath=ProjectTemplates/Nope",
                                     "ProjectPath=projects/Batch/07.prj"), ERROR)
        self.assertEqual(self.posted("E1001"), 1)
        self.assertNotIn("E1001", self.m.log()[log:])
        self.assertFalse(os.path.exists(self.tmp_info))
        self.assertFalse(os.path.exists(self.path("projects/Batch/07.prj")))
        # An empty project is open under the path as the request gave it.
        self.assertEqual(self.continue_editing(), b"ProjectPath=Batch/07.prj\nIsSaved=1\n" + END)
        self.assertEqual(settings(self.tmp_info)["ObjectsCount"], "0")

    def test_failed_template_keeps_the_raw_path_and_a_save_makes_its_folders(self):
        # A missing or unloadable template leaves the new empty project open under
        # the path exactly as the client gave it; a later save writes it there.
        write(self.path("ProjectTemplates/Bad.prj"), MALFORMED["truncated"])
        cases = [
            # template, ProjectPath, code posted
            ("ProjectTemplates/Nope", "projects/New/A/07.prj", "E1001"),
            ("ProjectTemplates/Nope", "projects/New/B/label", "E1001"),
            ("ProjectTemplates/Bad", "projects/New/C/x.prj", "E1002"),
            ("ProjectTemplates/Bad", "projects/New/D/raw", "E1002"),
        ]
        for template, target, code in cases:
            with self.subTest(template=template, path=target):
                posted = self.posted(code)
                self.assertEqual(self.m.send("CMD=1001", f"ProjectTemplatePath={template}",
                                             f"ProjectPath={target}"), ERROR)
                self.assertEqual(self.posted(code), posted + 1)
                self.assertFalse(os.path.exists(self.path(target)))
                shown = target.split("/", 1)[1].encode()
                self.assertEqual(self.continue_editing(), b"ProjectPath=" + shown + b"\nIsSaved=1\n" + END)
                self.assertEqual(settings(self.tmp_info)["ObjectsCount"], "0")
                self.assertEqual(self.m.send("CMD=1020"), END)
                self.assertTrue(xml_valid(self.path(target)))
                self.assertEqual(objects(self.path(target)), [])
                self.assertEqual(settings(self.path(target))["w"], "128")

    def test_malformed_template_saves_nothing(self):
        target = self.path("projects/T.prj")
        shutil.copy(self.path("ProjectTemplates/Example label.prj"), target)
        before = read_bytes(target)
        for name, text in MALFORMED.items():
            with self.subTest(template=name):
                write(self.path("ProjectTemplates/Bad.prj"), text)
                posted = self.posted("E1002")
                self.assertEqual(self.m.send("CMD=1001", "ProjectTemplatePath=ProjectTemplates/Bad",
                                             "ProjectPath=projects/T"), ERROR)
                self.assertEqual(self.posted("E1002"), posted + 1)
                self.assertIn("(Editor Manager) ERROR: Loading project failed!\n", self.m.log())
                self.assertEqual(read_bytes(target), before)
                self.assertFalse(os.path.exists(self.path("projects/T.prv")))
                self.assertFalse(os.path.exists(self.tmp_info))

    def test_open_missing_file(self):
        self.open_example()
        self.assertEqual(self.m.send("CMD=1010", "ProjectPath=projects/none"), ERROR)
        self.assertIn("(E1003) ERROR: Loading project failed-project file does not exist!\n", self.m.log())
        self.assertEqual(self.posted("E1003"), 1)
        self.assertFalse(os.path.exists(self.tmp_info))
        # An empty project without a name is open; a save without a name names it.
        self.assertEqual(self.m.send("CMD=1020"), END)
        self.assertEqual(objects(self.path("UnnamedProject.xml")), [])
        self.assertEqual(settings(self.path("UnnamedProject.xml"))["w"], "128")

    def test_open_malformed_file_keeps_it(self):
        for name, text in MALFORMED.items():
            with self.subTest(project=name):
                bad = self.path("projects/Bad.prj")
                write(bad, text)
                posted = self.posted("E1002")
                self.assertEqual(self.m.send("CMD=1010", "ProjectPath=projects/Bad.prj"), ERROR)
                self.assertEqual(self.posted("E1002"), posted + 1)
                self.assertIn("(E1002) ERROR: Loading project failed!\n", self.m.log())
                self.assertFalse(os.path.exists(self.tmp_info))
                # A later save without a name must not put the empty project over the file.
                self.assertEqual(self.m.send("CMD=1020"), END)
                self.assertEqual(read_bytes(bad), text.encode())
                self.assertTrue(xml_valid(self.path("UnnamedProject.xml")))

    def test_malformed_short_info_changes_nothing(self):
        self.open_example()
        preview = os.path.join(self.m.workdir, "Preview.prv")
        self.assertEqual(self.m.send("CMD=3000"), END)
        drawn = png_pixels(preview)
        cases = dict(MALFORMED, missing=None)
        for number in (2000, 2005):
            for name, text in cases.items():
                with self.subTest(command=number, short_info=name):
                    state = self.continue_editing()  # also rewrites a sound short-info file
                    if text is None:
                        os.remove(self.tmp_info)
                    else:
                        write(self.tmp_info, text)
                    self.assertEqual(self.m.send(f"CMD={number}"), ERROR)
                    # The next rendering command draws the unchanged project into its bitmaps.
                    os.remove(preview)
                    self.assertEqual(self.m.send("CMD=3000"), END)
                    self.assertEqual(png_pixels(preview), drawn)
                    self.assertEqual(self.continue_editing(), state)
                    self.assertEqual(self.m.send("CMD=1100"), END)
                    self.assertEqual(self.m.send(f"CMD={number}"), END)
                    self.assertEqual(png_info(self.tmp_prv)[:2], (200, 32))

    def test_paths_that_leave_the_data_root_are_refused(self):
        m = self.m
        outside = os.path.join(m.tmp, "outside")
        os.makedirs(outside)
        shutil.copy(self.path("ProjectTemplates/Example label.prj"), os.path.join(outside, "x.prj"))
        os.symlink(outside, self.path("projects/out"))
        self.open_example("Keep")
        edit(self.tmp_info, "ProjectSettings", w=150)
        self.assertEqual(m.send("CMD=2000"), END)   # unsaved: a replacement would back it up

        escapes = ["../../../outside/x", outside + "/x", "projects/out/x", "projects/../../../../outside/x",
                   self.root + "/projects/Keep"]
        requests = []
        for p in escapes:
            requests += [
                ("CMD=1010", f"ProjectPath={p}"),
                ("CMD=1020", f"ProjectPath={p}"),
                ("CMD=1000", f"ProjectPath={p}"),
                ("CMD=1001", f"ProjectTemplatePath={p}", "ProjectPath=projects/T"),
                ("CMD=1001", EXAMPLE, f"ProjectPath={p}"),
            ]
        requests.append(("CMD=1001", "ProjectTemplatePath=projects/out/x", "ProjectPath=projects/out/y"))

        outside_before = {f: read_bytes(os.path.join(outside, f)) for f in tree(outside)}
        for lines in requests:
            with self.subTest(request=lines):
                info = read_bytes(self.tmp_info)
                self.assertEqual(m.send(*lines), ERROR)
                self.assertEqual({f: read_bytes(os.path.join(outside, f)) for f in tree(outside)}, outside_before)
                # Refused before the open project is replaced.
                self.assertEqual(read_bytes(self.tmp_info), info)
                self.assertEqual(self.continue_editing(), b"ProjectPath=Keep.prj\nIsSaved=0\n" + END)
        self.assertFalse(os.path.exists(self.path("projects/T.prj")))
        self.assertFalse(os.path.exists(self.path("projects/Keep.prj.bkp")))
        self.assertIn('(Editor Manager) ERROR: Path refused, it leaves the data root:"projects/out/x" ***\n',
                      m.log())
        # An absolute path, even one inside the data root, is refused for what it is.
        self.assertIn('(Editor Manager) ERROR: Path refused, it is absolute; a project path is relative to the data '
                      f'root ("projects/NAME.prj"):"{self.root}/projects/Keep" ***\n', m.log())

    def test_overlong_name_is_refused_with_its_reason_and_a_bounded_log_line(self):
        m = self.m
        self.open_example("Keep")
        name = "projects/" + "n" * 950  # a request holds it; a file name cannot
        for lines in (("CMD=1020", f"ProjectPath={name}"), ("CMD=1000", f"ProjectPath={name}")):
            with self.subTest(request=lines[0]):
                self.assertEqual(m.send(*lines), ERROR)
        refused = [l for l in m.log().splitlines() if "Path refused" in l]
        self.assertEqual(len(refused), 2, refused)
        for line in refused:
            self.assertIn('Path refused, a name in it is longer than 255 bytes:"projects/nnn', line)
            value = line.split('"')[1]
            self.assertEqual(value, name[:256])  # the client's value cut to 256 bytes
        self.assertEqual(self.continue_editing(), b"ProjectPath=Keep.prj\nIsSaved=1\n" + END)

    def test_paths_xml_cannot_hold_are_refused(self):
        # A project's path is stored in XML files (settings, statistics): refused
        # like a path that leaves the data root, before the open project changes.
        m = self.m
        self.open_example("Keep")
        names = [b"projects/a\x01", b"projects/\xff\xfe", b"projects/\xc0\x80", b"projects/\xed\xa0\x80",
                 b"projects/\xef\xbf\xbf"]
        projects = self.path("projects")
        before = tree(projects)
        for name in names:
            for command in (b"CMD=1020", b"CMD=1000", b"CMD=1010", b"CMD=1001\n" + EXAMPLE.encode()):
                with self.subTest(name=name, command=command):
                    info = read_bytes(self.tmp_info)
                    self.assertEqual(m.exchange(command + b"\nProjectPath=" + name + b"\n" + END), ERROR)
                    self.assertEqual(read_bytes(self.tmp_info), info)
                    self.assertEqual(self.continue_editing(), b"ProjectPath=Keep.prj\nIsSaved=1\n" + END)
        self.assertEqual(tree(projects), before)
        self.assertIn("Path refused, a project file cannot hold it:", m.log())
        # What XML can hold is a name like any other.
        self.assertEqual(m.send("CMD=1020", "ProjectPath=projects/été €"), END)
        self.assertTrue(xml_valid(self.path("projects/été €.prj")))

    def test_failed_save_keeps_name_and_state(self):
        m = self.m
        self.open_example()
        # A folder where the project file would have to be: the write fails.
        os.makedirs(self.path("projects/D.prj"))
        self.assertEqual(m.send("CMD=1020", "ProjectPath=projects/D"), ERROR)
        self.assertEqual(self.continue_editing(), b"ProjectPath=A.prj\nIsSaved=1\n" + END)
        edit(self.tmp_info, "ProjectSettings", w=150)
        self.assertEqual(m.send("CMD=2000"), END)
        self.assertEqual(m.send("CMD=1020", "ProjectPath=projects/D"), ERROR)
        self.assertEqual(self.continue_editing(), b"ProjectPath=A.prj\nIsSaved=0\n" + END)
        self.assertFalse(os.path.exists(self.path("projects/D.prv")))
        self.assertEqual(m.send("CMD=1020"), END)
        self.assertEqual(settings(self.path("projects/A.prj"))["w"], "150")
        self.assertEqual(self.continue_editing(), b"ProjectPath=A.prj\nIsSaved=1\n" + END)

        # Creating commands report a save that failed as well.
        for lines in [("CMD=1000", "ProjectPath=projects/D"), ("CMD=1001", EXAMPLE, "ProjectPath=projects/D")]:
            with self.subTest(request=lines):
                self.assertEqual(m.send(*lines), ERROR)
                self.assertFalse(os.path.exists(self.path("projects/D.prv")))

    def test_quiet_backup_of_unsaved_project_when_another_opens(self):
        m = self.m
        self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/B"), END)
        self.open_example("A")
        before = read_bytes(self.path("projects/A.prj"))
        edit(self.tmp_info, "ProjectSettings", w=150)
        self.assertEqual(m.send("CMD=2000"), END)

        self.assertEqual(m.send("CMD=1010", "ProjectPath=projects/B"), END)
        self.assertEqual(read_bytes(self.path("projects/A.prj")), before)
        backup = self.path("projects/A.prj.bkp")
        self.assertTrue(xml_valid(backup))
        self.assertEqual(settings(backup)["w"], "150")
        self.assertEqual(len(objects(backup)), 1)
        self.assertEqual(png_info(self.path("projects/A.prv.bkp")), (150, 32, "P", PALETTE_GREEN))

        # B is saved: opening A again backs nothing up.
        self.assertEqual(m.send("CMD=1010", "ProjectPath=projects/A"), END)
        self.assertFalse(os.path.exists(self.path("projects/B.prj.bkp")))
        self.assertFalse(os.path.exists(self.path("projects/B.prv.bkp")))

    def test_new_project_is_saved_after_an_unsaved_one_was_closed(self):
        """1050 closes an unsaved project without backup; the project that replaces it
        is the content of its file, so it counts as saved and gets no quiet backup."""
        m = self.m
        self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/Other"), END)
        replacing = [
            ("open", ("CMD=1010", "ProjectPath=projects/A")),
            ("template", ("CMD=1001", EXAMPLE, "ProjectPath=projects/A")),
            ("new", ("CMD=1000", "ProjectPath=projects/A")),
        ]
        for name, lines in replacing:
            with self.subTest(command=name):
                self.open_example("A")
                edit(self.tmp_info, "ProjectSettings", w=150)
                self.assertEqual(m.send("CMD=2000"), END)
                self.assertEqual(m.send("CMD=1050"), END)
                self.assertEqual(m.send(*lines), END)
                self.assertEqual(self.continue_editing(), b"ProjectPath=A.prj\nIsSaved=1\n" + END)
                self.assertEqual(m.send("CMD=1010", "ProjectPath=projects/Other"), END)
                self.assertFalse(os.path.exists(self.path("projects/A.prj.bkp")))
                self.assertFalse(os.path.exists(self.path("projects/A.prv.bkp")))


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
