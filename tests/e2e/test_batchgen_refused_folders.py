"""Batches into folders that the manager refuses or cannot write, through the real
Apache as the batch page posts them and through "batchgen -d": each run ends with
its error status and message, and the user's open project, its file, "Project.tmp"
and the 1030 answer stay byte for byte; nothing new appears under "projects"."""
import os
import subprocess
import unittest

from gatewayfixtures import set_lock, write_users
from tvqgateway import GatewayTestCase
from tvqmanager import BIN_DIR, END

BATCHGEN = os.path.join(BIN_DIR, "batchgen")
HEADER = b"Content-type: text/html\n\n"
TEMPLATE = "ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj"
BAD_DIRECTORY = (249, "Bad directory")           # refused before anything is sent
NOT_CREATED = (253, "Project not created")       # the manager refused 1001


def tree(folder):
    """Every entry below the folder (links not followed) with a file's bytes."""
    found = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            if os.path.islink(path):
                found[path] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[path] = f.read()
            else:
                found[path] = "folder"
    return found


class RefusedFoldersTest(GatewayTestCase):
    users = staticmethod(write_users)

    def setUp(self):
        root = self.m.root
        self.projects = os.path.join(root, "projects")
        self.outside = os.path.join(self.m.tmp, "outside")
        os.makedirs(self.outside, exist_ok=True)
        os.makedirs(os.path.join(self.projects, "RO"), exist_ok=True)
        link = os.path.join(self.projects, "B")
        if not os.path.islink(link):
            os.symlink(self.outside, link)
        with open(os.path.join(self.projects, "F"), "w") as f:
            f.write("a file where a folder belongs\n")
        upload = os.path.join(root, "tmp", "editor", "tmp")
        self.csv = os.path.join(upload, "projects_template.csv")
        with open(self.csv, "w") as f:
            f.write("1;Hello;16\n2;World;7\n")
        set_lock(root, "127.0.0.1\nanna\n5")
        # The user's project: open, with a text, saved.
        self.assertEqual(self.m.send("CMD=1000", "ProjectPath=projects/demo"), END)
        self.assertEqual(self.m.send("CMD=1400", "POS=10 8"), END)
        self.assertEqual(self.m.send("CMD=1020"), END)

    def user_state(self):
        answer = self.m.send("CMD=1030")
        with open(os.path.join(self.m.workdir, "Project.tmp"), "rb") as f:
            short_info = f.read()
        with open(os.path.join(self.projects, "demo.prj"), "rb") as f:
            project = f.read()
        return answer, short_info, project

    def read_only(self, folder):
        """`folder` on a read-only bind mount: root's writes fail there too."""
        subprocess.run(["mount", "--bind", folder, folder], check=True)
        self.addCleanup(subprocess.run, ["umount", folder], check=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)

    def run_direct(self, directory):
        p = subprocess.run([BATCHGEN, "-d", self.csv, directory, "0"], env=self.m.env(),
                           capture_output=True, timeout=300)
        self.assertTrue(p.stdout.startswith(HEADER), p.stdout)
        return p.returncode, p.stdout.decode().splitlines()[-1]

    def run_web(self, directory):
        status, body = self.gw.post(
            f"CSVFilePath=/editor/tmp/projects_template.csv Directory={directory} AlignToBottom=0",
            path="/cgi-bin/batchgen", timeout=300)
        self.assertEqual(status, 200)
        return body.decode().splitlines()[-1]

    def test_refused_folders_change_nothing(self):
        self.read_only(os.path.join(self.projects, "RO"))
        before = self.user_state()
        files = tree(self.projects)
        outside = tree(self.outside)
        cases = [
            ("a link out of the data root", "B", BAD_DIRECTORY),
            ("a 256-character name", "L" * 256, BAD_DIRECTORY),
            ("a file where the folder belongs", "F", BAD_DIRECTORY),
            ("a read-only folder", "RO", NOT_CREATED),
        ]
        for name, directory, (status, message) in cases:
            for way in ("batchgen -d", "Apache"):
                with self.subTest(name, way=way):
                    if way == "Apache":
                        self.assertEqual(self.run_web(directory), message)
                    else:
                        self.assertEqual(self.run_direct(directory), (status, message))
                    self.assertEqual(self.user_state(), before)
                    self.assertEqual(tree(self.projects), files)
                    self.assertEqual(tree(self.outside), outside)
        self.assertNotIn("Sanitizer", self.gw.log())

    def test_1001_that_cannot_save_keeps_the_open_project(self):
        self.read_only(os.path.join(self.projects, "RO"))
        for saved in (True, False):
            with self.subTest(saved=saved):
                if not saved:
                    self.assertEqual(self.m.send("CMD=1400", "POS=40 8"), END)
                before = self.user_state()
                files = tree(self.projects)
                self.assertEqual(self.m.send("CMD=1001", "ProjectPath=projects/RO/01.prj",
                                             f"ProjectTemplatePath={TEMPLATE}"), b"Status=Error\n" + END)
                self.assertEqual(self.user_state(), before)
                self.assertEqual(before[0], b"ProjectPath=demo.prj\nIsSaved=%d\n" % saved + END)
                # The unsaved edits got their quiet backup, as before any replacement.
                backup = {os.path.join(self.projects, n) for n in ("demo.prj.bkp", "demo.prv.bkp")}
                self.assertEqual(set(tree(self.projects)) - set(files), set() if saved else backup)
                for path in backup:
                    if os.path.exists(path):
                        os.remove(path)
        # The open project goes on as the user's: its next save writes its file.
        self.assertEqual(self.m.send("CMD=1020"), END)
        with open(os.path.join(self.projects, "demo.prj"), encoding="utf-8") as f:
            self.assertIn('ObjectsCount="2"', f.read())
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    unittest.main()
