"""A quiet backup that fails keeps the unsaved project open and makes the command
that would replace it answer the error; a work file that cannot be written makes
the command that did its change answer so first, naming the file."""
import os
import resource
import sys
import unittest

from tvqmanager import END, Manager

ERROR = b"Status=Error\n" + END

REPLACING = [
    ("CMD=1000", "ProjectPath=projects/other"),
    ("CMD=1001", "ProjectTemplatePath=ProjectTemplates/Example label", "ProjectPath=projects/fromtpl"),
    ("CMD=1010", "ProjectPath=projects/base"),
]


class FailedBackupTest(unittest.TestCase):
    def open_edited(self, m, folder, objects=1):
        """An open project in `folder` (made by the manager), saved, then edited (unsaved)."""
        self.assertEqual(m.send("CMD=1000", f"ProjectPath={folder}/base"), END)
        self.assertEqual(m.send("CMD=1000", f"ProjectPath={folder}/A"), END)
        for i in range(objects):
            self.assertEqual(m.send("CMD=1400", f"POS={i % 100} {i // 100}"), END)
        inner = folder.split("/", 1)[1] + "/" if "/" in folder else ""
        self.assertEqual(m.send("CMD=1030"), f"ProjectPath={inner}A.prj\nIsSaved=0\n".encode() + END)

    def state(self, m):
        """What must not change: path and saved state (1030, which also rewrites
        "Project.tmp": under a file size limit that fails, so its answer starts
        with the error) and "Project.tmp" itself."""
        answer = m.send("CMD=1030")
        answer = answer[len(b"Status=Error\n"):] if answer.startswith(b"Status=Error\n") else answer
        with open(os.path.join(m.workdir, "Project.tmp"), "rb") as f:
            return answer, f.read()

    def assert_refused_and_kept(self, m, before, code):
        for req in REPLACING:
            answer = m.send(*req)
            self.assertEqual(answer, ERROR, req)
            self.assertEqual(self.state(m), before, req)
        self.assertIn(code, [msg.get("ID") for msg in m.messages()])

    def test_read_only_project_folder(self):
        with Manager(unprivileged=True) as m:
            m.start()
            self.open_edited(m, "projects/ro")
            before = self.state(m)
            folder = os.path.join(m.root, "projects", "ro")
            os.chmod(folder, 0o555)
            try:
                self.assert_refused_and_kept(m, before, "E10105")
                self.assertFalse(os.path.exists(os.path.join(folder, "A.prj.bkp")))
                # The message names the file that could not be written.
                self.assertIn("Cannot save project file! projects/ro/A.prj.bkp",
                              [msg.get("Text") for msg in m.messages()])
            finally:
                os.chmod(folder, 0o775)
            # Writable again: the edits are saved.
            self.assertEqual(m.send("CMD=1020"), END)
            with open(os.path.join(folder, "A.prj"), encoding="utf-8") as f:
                self.assertIn('ObjectsCount="1"', f.read())
            self.assertEqual(m.send("CMD=1030"), b"ProjectPath=ro/A.prj\nIsSaved=1\n" + END)
            self.assertEqual(m.stop(), 0)

    def test_file_size_limit(self):
        with Manager(ignore_sigxfsz=True) as m:
            m.start()
            self.open_edited(m, "projects", objects=40)
            before = self.state(m)
            project = os.path.join(m.root, "projects", "A.prj")
            size = os.path.getsize(project)
            # The saved file is far larger than the limit: a backup cannot be written.
            resource.prlimit(m.proc.pid, resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
            try:
                self.assert_refused_and_kept(m, before, "E10105")
                self.assertEqual(os.path.getsize(project), size)
            finally:
                resource.prlimit(m.proc.pid, resource.RLIMIT_FSIZE,
                                 (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            self.assertEqual(m.send("CMD=1020"), END)
            with open(project, encoding="utf-8") as f:
                self.assertIn('ObjectsCount="40"', f.read())
            self.assertEqual(m.stop(), 0)

    def test_read_only_work_folder_fails_1400(self):
        with Manager(unprivileged=True) as m:
            m.start()
            self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/W"), END)
            os.chmod(m.workdir, 0o555)
            try:
                answer = m.send("CMD=1400", "POS=1 1", "Text=a")
            finally:
                os.chmod(m.workdir, 0o775)
            # The last work file it wrote, by its name (it lies in the work folder).
            self.assertEqual(answer, b"Status=Error:NotWritten\nNotWritten=Project.tmp\n" + END)
            self.assertIn("ED_CREATE_OBJECT_TEXT - cannot write file", m.log())
            # Writable again: the object made by the command is there.
            self.assertEqual(m.send("CMD=1100"), END)
            with open(os.path.join(m.workdir, "Project.tmp"), encoding="utf-8") as f:
                self.assertIn('ObjectsCount="1"', f.read())
            self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
