"""batchgen against a stand-in manager: the exact frames it sends, the results file,
answers that refuse a step, and many rows with few descriptors."""
import os
import resource
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from batchstandin import StandIn
from tvqmanager import BIN_DIR

BATCHGEN = os.path.join(BIN_DIR, "batchgen")
TEMPLATE = "ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj"
# The first project is made under a name of its own, never a row's.
FIRST = "ProjectPath=tmp/editor/tvq_editor-batch_template.prj"


def frame(cmd, *lines):
    return ("CMD=%d\n" % cmd + "".join(l + "\n" for l in lines) + "__END__\n").encode()


class BatchFramesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tvq-batch-")
        self.profile = os.path.join(self.tmp, "AllUsers")
        self.root = os.path.join(self.profile, "TVQ", "Editor")
        os.makedirs(os.path.join(self.root, "tmp", "editor", "tmp"))
        self.results = os.path.join(self.root, "tmp", "editor", "tmp", "project_generator_results")
        self.csv = os.path.join(self.tmp, "batch.csv")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_batch(self, text, directory="D", align="0", errors=(), nofile=None):
        with open(self.csv, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        standin = StandIn(self.root, errors)
        env = dict(os.environ, ALLUSERSPROFILE=self.profile)
        env.pop("GATEWAY_INTERFACE", None)

        def limit():
            if nofile:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        try:
            p = subprocess.run([BATCHGEN, "-d", self.csv, directory, align], env=env,
                               capture_output=True, timeout=600, preexec_fn=limit)
        finally:
            standin.close()
        with open(self.results, "rb") as f:
            results = f.read().decode()
        return p, standin, results

    def test_two_rows_frames_and_results(self):
        expected_results = "1/2 - D/a.prj - Hello\n2/2 - D/b.prj - World\nCompleted!\n"
        for name, text in (("line feed at the end", "a;Hello;16\nb;World;7\n"),
                           ("no line feed at the end", "a;Hello;16\nb;World;7")):
            for align in ("0", "1"):
                with self.subTest(name, align=align):
                    p, standin, results = self.run_batch(text, align=align)
                    self.assertEqual(p.returncode, 0, p.stdout)
                    self.assertEqual(results, expected_results)
                    row = lambda path: [frame(2000), frame(1300, "ObjectID=-1")] + \
                        ([frame(1300, "ObjectID=-1")] if align == "1" else []) + \
                        [frame(2000), frame(1020, "ProjectPath=" + path)]
                    self.assertEqual(standin.frames, [
                        frame(1001, FIRST, "ProjectTemplatePath=" + TEMPLATE),
                        frame(1400, "POS='0 0'"), frame(1200, "ObjectID=0", "Ctrl=0"),
                    ] + row("projects/D/a.prj") + row("projects/D/b.prj"))
                    obj = ET.parse(standin.file("Object.tmp")).getroot().find("Object")
                    self.assertEqual((obj.get("Text"), obj.get("FontName")), ("World", "fonts/Default/Font_7x5.xml"))
                    self.assertEqual(obj.get("y"), "25" if align == "1" else "0")
                    info = ET.parse(standin.file("Project.tmp")).getroot().find("ProjectSettings")
                    self.assertEqual(info.get("w"), "25")  # 5 characters of 5 dots

    def test_twelve_rows_are_padded(self):
        text = "".join(f"{i};T{i};5\n" for i in range(1, 13))
        p, standin, results = self.run_batch(text, directory="B")
        saved = [f.decode().split("\n")[1] for f in standin.frames if f.startswith(b"CMD=1020")]
        self.assertEqual(saved, [f"ProjectPath=projects/B/{i:02d}.prj" for i in range(1, 13)])
        self.assertIn("3/12 - B/03.prj - T3\n", results)
        self.assertTrue(results.endswith("12/12 - B/12.prj - T12\nCompleted!\n"))

    def test_refused_step_marks_the_row_and_goes_on(self):
        # Occurrences of each command in row 2 (after 1001, 1400, 1200 and row 1).
        steps = [("first 2000", (2000, 3)), ("1300", (1300, 3)), ("aligning 1300", (1300, 4)),
                 ("second 2000", (2000, 4)), ("1020", (1020, 2))]
        for name, error in steps:
            with self.subTest(name):
                p, standin, results = self.run_batch("a;A;5\nb;B;5\nc;C;5\n", align="1", errors=[error])
                lines = results.splitlines()
                self.assertEqual(lines[0], "1/3 - D/a.prj - A")
                self.assertEqual(lines[1], "2/3 - D/b.prj - B")
                self.assertTrue(lines[2].startswith("Error: row 2: "), lines)
                self.assertEqual(lines[3:], ["3/3 - D/c.prj - C", "Completed!"])
                saved = [f for f in standin.frames if f.startswith(b"CMD=1020")]
                expect = [b"projects/D/a.prj", b"projects/D/c.prj"]
                if error == (1020, 2):
                    expect.insert(1, b"projects/D/b.prj")  # sent, refused
                self.assertEqual([f.split(b"=")[2].split(b"\n")[0] for f in saved], expect)
                self.assertEqual(p.returncode, 0)

    def test_rows_that_cannot_be_made(self):
        text = "a;b\n;x;5\nok;Fine;5\na;;16\n../x;t;5\nx/y;t;5\nw;\xe9t\xe9;5\n" .encode("latin-1") + \
            b"n" * 1000 + b";long;5\nlast;Last;7\n"
        p, standin, results = self.run_batch(text)
        lines = results.splitlines()
        self.assertEqual(lines[0], "Error: row 1: fewer than three fields")
        self.assertEqual(lines[1], "Error: row 2: no project name")
        self.assertEqual(lines[2], "3/9 - D/ok.prj - Fine")
        for i, line in zip(range(4, 9), lines[3:8]):
            self.assertTrue(line.startswith(f"Error: row {i}: "), line)
        self.assertEqual(lines[8:], ["9/9 - D/last.prj - Last", "Completed!"])
        # The first project is made once a row can be made; that row is the first saved.
        self.assertTrue(standin.frames[0].startswith(b"CMD=1001\n" + FIRST.encode() + b"\n"))
        saved = [f for f in standin.frames if f.startswith(b"CMD=1020")]
        self.assertTrue(saved[0].startswith(b"CMD=1020\nProjectPath=projects/D/ok.prj\n"))

    def test_byte_order_mark_and_crlf_as_the_plain_form(self):
        plain = "a;Hello;16\nb;World;7\n"
        p1, plain_run, plain_results = self.run_batch(plain)
        p2, crlf_run, crlf_results = self.run_batch(b"\xef\xbb\xbf" + plain.replace("\n", "\r\n").encode())
        self.assertEqual(crlf_run.frames, plain_run.frames)
        self.assertEqual(crlf_results, plain_results)

    def test_many_rows_few_descriptors(self):
        text = "".join(f"r{i};Row {i};7\n" for i in range(1100))
        p, standin, results = self.run_batch(text, nofile=64)
        self.assertEqual(p.returncode, 0, p.stdout[-300:])
        self.assertEqual(standin.commands().count(1020), 1100)
        self.assertTrue(results.endswith("1100/1100 - D/r1099.prj - Row 1099\nCompleted!\n"))


if __name__ == "__main__":
    unittest.main()
