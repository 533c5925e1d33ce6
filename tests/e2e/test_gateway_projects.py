"""The project commands of the web gateway run directly against the real manager:
the overwrite flags, the opened-project marker, confined paths, the object list,
the width edit, backup recovery and file information."""
import os
import random
import subprocess
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

from gatewayprojects import ProjectGatewayCase, project, quote_all
from projectfiles import write


class GatewayProjectsTest(ProjectGatewayCase):
    # ---- overwrite flags
    def test_overwrite_flags_on_existing_names(self):
        self.hold("www")
        write(os.path.join(self.projects, "Exist.prj"), project("A"))
        write(os.path.join(self.projects, "v1.prj"), project("A"))
        exists = [["Status", "File exists"]]
        ok = [["Status", "OK"]]
        cases = [
            # name, body, answer, commands, marker after
            ("1000 flag 0", "CMD=1000 name=Exist overwrite=0 x=0", exists, [], "before"),
            ("1000 flag missing", "CMD=1000 name=Exist overwrite= x=0", exists, [], "before"),
            ("1000 saved as v1.prj", "CMD=1000 name=v1.2 overwrite=0 x=0", exists, [], "before"),
            ("1000 flag 1", "CMD=1000 name=Exist overwrite=1 x=0", ok, ["ED_CREATE_NEW_PROJECT"], "Exist"),
            ("1000 new name", "CMD=1000 name=Fresh1000 overwrite=0 x=0", ok, ["ED_CREATE_NEW_PROJECT"],
             "Fresh1000"),
            ("1000 empty name", "CMD=1000 name= overwrite=1 x=0", [], [], "before"),
            ("1001 flag 0", "CMD=1001 Directory= Filename=Exist overwriteFile=0 ForceOpen=0 CreateProjectDir=0 "
             "TemplatePath=Example%20label UserLevel=0", exists, [], "before"),
            ("1001 flag missing", "CMD=1001 Directory= Filename=Exist overwriteFile= ForceOpen=0 "
             "CreateProjectDir=0 TemplatePath=Example%20label UserLevel=0", exists, [], "before"),
            ("1001 flag 1", "CMD=1001 Directory= Filename=Exist overwriteFile=1 ForceOpen=0 CreateProjectDir=0 "
             "TemplatePath=Example%20label UserLevel=0", ok, ["ED_CREATE_NEW_PROJECT_TEMPLATE"], "/Exist.prj"),
            ("1001 no file name", "CMD=1001 Directory= Filename= overwriteFile=1 ForceOpen=0 CreateProjectDir=0 "
             "TemplatePath=Example%20label UserLevel=0", [["Status", "NoFilename"]], [], "before"),
            ("1020 flag 0", "CMD=1020 overwriteFile=0 Filename=Exist", exists, [], "before"),
            ("1020 flag missing", "CMD=1020 overwriteFile= Filename=Exist.prj", exists, [], "before"),
            ("1020 flag 1", "CMD=1020 overwriteFile=1 Filename=Exist.prj", ok, ["ED_SAVE_PROJECT"], "Exist.prj"),
            ("1020 own name", "CMD=1020 overwriteFile=0 Filename=", ok, ["ED_SAVE_PROJECT"], "before"),
        ]
        for name, body, answer, commands, marker in cases:
            with self.subTest(name):
                self.set_marker("before")
                self.assertEqual(self.run_cmd(body), (answer, commands))
                self.assertEqual(self.read_marker(), marker)

    def test_paths_that_leave_the_projects_folder(self):
        self.hold("www")
        self.set_marker("before")
        for body, answer in [
            ("CMD=1000 name=../escape overwrite=1 x=0", []),
            ("CMD=1001 Directory=/.. Filename=escape overwriteFile=1 ForceOpen=1 CreateProjectDir=0 "
             "TemplatePath=Example%20label UserLevel=0", []),
            ("CMD=1001 Directory= Filename=x overwriteFile=1 ForceOpen=1 CreateProjectDir=0 "
             "TemplatePath=../projects/Holder UserLevel=0", []),
            ("CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=1 ProjectPath=../ProjectTemplates/Example%20label.prj "
             "UserLevel=0", []),
            ("CMD=1020 overwriteFile=1 Filename=../escape", []),
            ("CMD=20030 Project=../x.prj Type=0 overwriteIfExists=0 NewRecoveryFilename=", [["Status", "Error"]]),
            ("CMD=20030 Project=Holder.prj Type=1 overwriteIfExists=1 NewRecoveryFilename=../x",
             [["Status", "Error"]]),
        ]:
            with self.subTest(body):
                self.assertEqual(self.run_cmd(body), (answer, []))
        self.assertEqual(self.read_marker(), "before")
        self.assertFalse(os.path.exists(os.path.join(self.root, "escape.prj")))

    # ---- edge cases of the marker and the paths
    def test_project_folder_and_dotted_folder(self):
        self.hold("www")
        answer, received = self.run_cmd(
            "CMD=1001 Directory=/Line Filename=B overwriteFile=0 ForceOpen=0 CreateProjectDir=1 "
            "TemplatePath=Example%20label UserLevel=0")
        self.assertEqual((answer, received), ([["Status", "OK"]], ["ED_CREATE_NEW_PROJECT_TEMPLATE"]))
        self.assertEqual(self.read_marker(), "/Line/B/B.prj")
        self.assertTrue(os.path.exists(os.path.join(self.projects, "Line/B/B.prj")))

        self.printer_head(None)
        write(os.path.join(self.projects, "v1.2/P.prj"), project("A"))
        answer, received = self.run_cmd("CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=1 ProjectPath=v1.2/P.prj "
                                        "UserLevel=0")
        self.assertEqual((answer, received), ([["Status", "OK"]], ["ED_OPEN_EXISTING_PROJECT"]))
        self.assertIn('(Editor Manager) *** Loading project:"projects/v1.2/P.prj" ***\n', self.m.log())
        self.assertEqual(self.read_marker(), "v1.2/P.prj")

    def test_continue_editing_and_long_paths(self):
        self.printer_head(None)
        self.caller(3)
        write(os.path.join(self.projects, "Sub/C.prj"), project("A"))
        self.assertEqual(self.run_cmd("CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=1 ProjectPath=Sub/C.prj "
                                      "UserLevel=0")[0], [["Status", "OK"]])
        self.set_marker("before")
        self.caller(7)
        answer, received = self.run_cmd("CMD=1030 UserLevel=0")
        self.assertEqual(answer, [["ProjectPath", "Sub/C.prj"], ["isSaved", 1], ["Status", "OK"]])
        self.assertEqual(received, ["ED_CONTINUE_EDITING"])
        self.assertEqual(self.read_marker(), "Sub/C.prj")
        s = ET.parse(self.short_info).getroot().find("ProjectSettings").attrib
        self.assertEqual((s["CustomParam_0"], s["CustomParam_1"]), ("www", "7"))

        long_path = "d" * 50 + "/" + "p" * 40 + ".prj"
        write(os.path.join(self.projects, long_path), project("A"))
        self.assertEqual(self.run_cmd(f"CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=1 ProjectPath={long_path} "
                                      "UserLevel=0")[0], [["Status", "OK"]])
        self.set_marker("before")
        answer, _ = self.run_cmd("CMD=1030 UserLevel=0")
        reply_path = ("ProjectPath=" + long_path)[:100][len("ProjectPath="):]
        self.assertEqual(answer, [["ProjectPath", reply_path], ["isSaved", 0], ["Status", "OK"]])
        # A path cut short names no project to reopen: no marker names one.
        self.assertFalse(os.path.exists(self.marker))

        self.set_marker("before")
        self.m.send("CMD=1050")
        self.assertEqual(self.run_cmd("CMD=1030 UserLevel=0"), ([], ["ED_CONTINUE_EDITING"]))
        self.assertFalse(os.path.exists(self.marker))  # no project is open

    def test_objects_list_and_width(self):
        self.printer_head(None)
        write(os.path.join(self.projects, "Objects.prj"), project("A", 3))
        self.assertEqual(self.run_cmd("CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=1 ProjectPath=Objects.prj "
                                      "UserLevel=0")[0], [["Status", "OK"]])
        answer, received = self.run_cmd("CMD=1100")
        self.assertEqual(received, ["ED_GET_PROJECT_DATA"])
        root = ET.parse(self.short_info).getroot()
        children = list(root)
        first = next(i for i, e in enumerate(children) if e.tag == "Object")
        expected = [[["Id", int(e.get("ObjectIDinfo", 0))], ["ObjectName", e.get("ObjectName", "")]] +
                    [[k, int(e.get(k, 0))] for k in ("x", "y", "w", "h")] for e in children[first:]]
        self.assertEqual(len(expected), 3)
        self.assertEqual(answer, [["ObjectsList", expected], ["Status", "OK"]])

        answer, received = self.run_cmd("CMD=2000 ProjectWidth=321")
        self.assertEqual((answer, received), ([["Status", "OK"], ["ProjectWidth", 321]], ["ED_CHANGE_PROJECT"]))
        self.assertEqual(ET.parse(self.short_info).getroot().find("ProjectSettings").get("w"), "321")
        self.assertEqual(subprocess.run(["xmllint", "--noout", self.short_info]).returncode, 0)

        self.m.send("CMD=1050")
        self.assertEqual(self.run_cmd("CMD=2000 ProjectWidth=100"), ([["Status", "Error"]], ["ED_CHANGE_PROJECT"]))
        self.assertFalse(os.path.exists(self.short_info))
        self.assertEqual(self.run_cmd("CMD=1100"), ([], ["ED_GET_PROJECT_DATA"]))

    # ---- recovery and file information
    def listing(self):
        return sorted(os.listdir(self.projects))

    def test_recovery_of_names_with_shell_characters(self):
        names = ["a b", "it's \"q\"", "$(touch pwned)", "x;y", "Line1"]
        for name in names:
            for suffix in (".prj", ".prj.bkp", ".prv.bkp"):
                write(os.path.join(self.projects, "rec", name + suffix), "data of " + name + suffix)
        write(os.path.join(self.projects, "rec", "Line1.v2.prj.bkp"), "other backup")
        folder = os.path.join(self.projects, "rec")
        for name in names:
            with self.subTest(f"type 0 {name}"):
                before = sorted(os.listdir(folder))
                rel = "rec/" + name + ".prj"
                answer, _ = self.run_cmd(f"CMD=20030 Project={quote_all(rel.encode())} Type=0 overwriteIfExists=0 "
                                         "NewRecoveryFilename=")
                self.assertEqual(answer, [["ProjectToOpen", rel], ["Status", "OK"]])
                self.assertEqual(sorted(os.listdir(folder)),
                                 sorted(set(before) - {name + ".prj.bkp", name + ".prv.bkp"}))
        self.assertIn("Line1.v2.prj.bkp", os.listdir(folder))
        self.assertFalse(os.path.exists(os.path.join(self.m.bin, "pwned")))

        for name in names:
            with self.subTest(f"type 1 {name}"):
                write(os.path.join(folder, name + ".prj.bkp"), "backup of " + name)
                write(os.path.join(folder, name + ".prv.bkp"), "preview of " + name)
                new = "rec/" + name + " restored"
                answer, _ = self.run_cmd(f"CMD=20030 Project={quote_all(('rec/' + name + '.prj').encode())} Type=1 "
                                         f"overwriteIfExists=0 NewRecoveryFilename={quote_all(new.encode())}")
                self.assertEqual(answer, [["ProjectToOpen", new + ".prj"], ["Status", "OK"]])
                with open(os.path.join(self.projects, new + ".prj")) as f:
                    self.assertEqual(f.read(), "backup of " + name)
                with open(os.path.join(self.projects, new + ".prv")) as f:
                    self.assertEqual(f.read(), "preview of " + name)
                self.assertFalse(os.path.exists(os.path.join(folder, name + ".prj.bkp")))

        # An existing target: refused with 0 and a missing flag, replaced with 1.
        write(os.path.join(folder, "a b.prj.bkp"), "second backup")
        for flag, answer in (("0", [["Status", "File exists"]]), ("", [["Status", "File exists"]]),
                             ("1", [["ProjectToOpen", "rec/a b restored.prj"], ["Status", "OK"]])):
            with self.subTest(f"existing target, flag {flag!r}"):
                self.assertEqual(self.run_cmd(f"CMD=20030 Project=rec/a%20b.prj Type=1 overwriteIfExists={flag} "
                                              "NewRecoveryFilename=rec/a%20b%20restored.prj")[0], answer)
        with open(os.path.join(self.projects, "rec/a b restored.prj")) as f:
            self.assertEqual(f.read(), "second backup")
        # No backup to move: an error, nothing changed.
        before = sorted(os.listdir(folder))
        self.assertEqual(self.run_cmd("CMD=20030 Project=rec/x%3By.prj Type=1 overwriteIfExists=1 "
                                      "NewRecoveryFilename=rec/other")[0], [["Status", "Error"]])
        self.assertEqual(sorted(os.listdir(folder)), before)
        self.assertEqual(self.run_cmd("CMD=20030 Project=rec/x.prj Type=5")[0], [["Status", "OK"]])

    def test_recovery_echoes_random_names(self):
        rng = random.Random(22)
        for _ in range(40):
            length = rng.randint(1, 30)
            data = bytes(rng.choice([b for b in range(1, 256) if b != ord("/")]) for _ in range(length))
            if data in (b".", b".."):
                continue
            answer, _ = self.run_cmd(f"CMD=20030 Project={quote_all(data)} Type=0 overwriteIfExists=0 "
                                     "NewRecoveryFilename=")
            expected = urllib.parse.unquote_to_bytes(quote_all(data)).decode("utf-8", "replace")
            self.assertEqual(answer, [["ProjectToOpen", expected], ["Status", "OK"]], data)

    def test_project_information(self):
        write(os.path.join(self.projects, "Info/I.prj"), project("Head X"))
        write(os.path.join(self.projects, "Info/Plain.prj"), "<Other/>")
        os.utime(os.path.join(self.projects, "Info/I.prj"), (1700000000, 1700000000))

        def date(seconds):
            return subprocess.run(["date", "-d", f"@{seconds}", "+%d/%m/%Y %H:%M:%S"], capture_output=True,
                                  text=True, check=True).stdout.strip()

        def mtime(rel):
            return subprocess.run(["stat", "-c", "%Y", os.path.join(self.projects, rel)], capture_output=True,
                                  text=True, check=True).stdout.strip()

        cases = [
            ("/Info/I.prj", [["Status", "OK"], ["ModificationTime", date(mtime("Info/I.prj"))],
                             ["PrintHeadName", "Head X"]]),
            ("/Info/Plain.prj", [["Status", "OK"], ["ModificationTime", date(mtime("Info/Plain.prj"))]]),
            ("/Info/Missing.prj", [["Status", "OK"], ["ModificationTime", date(0)]]),
            ("/../etc/var/Users.xml", [["Status", "OK"], ["ModificationTime", date(0)]]),
        ]
        for path, answer in cases:
            with self.subTest(path):
                self.assertEqual(self.run_cmd(f"CMD=20124 ProjectPath={path}"), (answer, []))


if __name__ == "__main__":
    unittest.main()
