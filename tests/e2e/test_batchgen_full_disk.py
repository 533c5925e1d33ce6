"""A data root on a small tmpfs, filled to its last pages before and during a
batch: every run either completes with a true results file or ends with its error
status and message; no row's path holds anything but that row's whole project;
once space is freed the next batch completes. Commands of the gateway that fail
on the full disk leave "tmp/locks" as it was."""
import itertools
import json
import os
import subprocess
import threading
import unittest
import xml.etree.ElementTree as ET

from fulldisk import SmallDataRoot, mount_refused
from gatewayfixtures import set_lock, write_users
from tvqgateway import GATEWAY, HEADER as JSON_HEADER, cgi
from tvqmanager import BIN_DIR, Manager

BATCHGEN = os.path.join(BIN_DIR, "batchgen")
HEADER = b"Content-type: text/html\n\n"
FONTS = {16: "Font_16x10.xml", 7: "Font_7x5.xml"}
# Short texts, and long ones that make the results file grow past its first page.
SHORT = [(f"r{i}", f"Row {i} text", 16 if i % 2 else 7) for i in range(20)]
LONG = [(f"r{i}", f"Row {i} " + "text " * 80, 16 if i % 2 else 7) for i in range(20)]


@unittest.skipIf(mount_refused(), "needs root to mount a tmpfs")
class FullDiskTest(SmallDataRoot, unittest.TestCase):
    def setUp(self):
        self.m = Manager()
        self.addCleanup(self.m.close)
        self.small_data_root(self.m)
        root = self.m.root
        upload = os.path.join(root, "tmp", "editor", "tmp")
        os.makedirs(upload, exist_ok=True)
        self.results = os.path.join(upload, "project_generator_results")
        self.csv = os.path.join(upload, "projects_template.csv")
        self.m.start()

    def tearDown(self):
        self.assertIsNone(self.m.proc.poll(), "the manager ended")
        self.m.stop()

    def use_rows(self, rows):
        self.rows = rows
        with open(self.csv, "w") as f:
            f.write("".join(f"{n};{t};{h}\n" for n, t, h in rows))

    def batch(self, folder):
        p = subprocess.run([BATCHGEN, "-d", self.csv, folder, "0"], env=self.m.env(),
                           capture_output=True, timeout=600)
        return p.returncode, p.stdout

    def check_projects(self, folder):
        """Each project file at a row's path is that row's whole project; the names
        of the rows whose projects are there."""
        base = os.path.join(self.m.root, "projects", folder)
        made = set()
        for name, text, height in self.rows:
            path = os.path.join(base, name + ".prj")
            if not os.path.exists(path):
                continue
            objects = ET.parse(path).getroot().findall("Object")
            self.assertEqual([(o.get("Text"), o.get("FontName")) for o in objects],
                             [(text, "fonts/Default/" + FONTS[height])], path)
            made.add(name)
        return made

    def check_run(self, folder, rc, out):
        made = self.check_projects(folder)
        self.assertTrue(out.startswith(HEADER), out)
        if rc != 0:
            # An error status comes with its message, the last line of the answer.
            self.assertTrue(out.endswith(b"\n") and out[len(HEADER):].strip(), out)
            return made
        with open(self.results) as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[-2:], ["Completed!", ""])
        lines = lines[:-2]
        ok = set()
        for i, (name, text, _) in enumerate(self.rows):
            self.assertEqual(lines.pop(0), f"{i + 1}/20 - {folder}/{name}.prj - {text}")
            if lines and lines[0].startswith(f"Error: row {i + 1}: "):
                lines.pop(0)
            else:
                ok.add(name)
        self.assertEqual(lines, [])
        # A row reported made is there, whole. A failed row may have its whole project
        # (a save whose preview then failed), never anything else (checked above).
        self.assertLessEqual(ok, made)
        return made

    def test_batches_on_a_full_disk(self):
        for pages, when, rows in itertools.product(range(9), ("before", "during"), (SHORT, LONG)):
            with self.subTest(pages=pages, when=when, long=rows is LONG):
                folder = f"D{pages}{when}{len(rows[0][1])}"
                filler = None
                self.use_rows(rows)
                if when == "before":
                    self.fill(pages)
                else:
                    def fill_once_started():
                        while not (os.path.exists(self.results) and os.path.getsize(self.results) > 60):
                            if done.is_set():
                                return
                            done.wait(0.01)
                        self.fill(pages)
                    done = threading.Event()
                    filler = threading.Thread(target=fill_once_started)
                    filler.start()
                rc, out = self.batch(folder)
                if filler:
                    done.set()
                    filler.join()
                self.check_run(folder, rc, out)
                self.free()
        # With space again the next batch makes every project.
        self.use_rows(SHORT)
        rc, out = self.batch("After")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.check_run("After", rc, out), {n for n, _, _ in SHORT})

    def test_failed_gateway_commands_leave_no_lock_files(self):
        root = self.m.root
        write_users(root)
        set_lock(root, "127.0.0.1\nanna\n5")
        env = dict(self.m.env(), REMOTE_ADDR="127.0.0.1", GATEWAY_INTERFACE="CGI/1.1")
        commands = [
            # body, the file it writes
            ("CMD=20000 Lang=English OfflineEditorPrinthead=Head ReportLevel=1 PrinterHead=X",
             "etc/var/DeviceSettings.xml"),
            ("CMD=20400 id=9 mode=add login=nine passwd=pw groups=g5 image=", "etc/var/Users.xml"),
            ("CMD=20103 id=0 mode=add n=Line1 ip=10.0.0.5 m=TVQ-A", "etc/var/PrintersNetwork.xml"),
        ]
        locks = os.path.join(root, "tmp", "locks")
        os.makedirs(locks, exist_ok=True)

        def status(body):
            rc, out, _ = cgi(body, env=env, program=GATEWAY)
            self.assertTrue(out.startswith(JSON_HEADER), out)
            return json.loads(out[len(JSON_HEADER):]).get("Status")

        def read(name):
            path = os.path.join(root, name)
            return open(path, "rb").read() if os.path.exists(path) else None

        self.fill(0)
        before = sorted(os.listdir(locks))
        for body, name in commands:
            with self.subTest(body):
                content = read(name)
                self.assertNotEqual(status(body), "OK")
                self.assertEqual(read(name), content)
                self.assertEqual(sorted(os.listdir(locks)), before)
        # With space again the same commands write their files (20000 then answers
        # that no printer manager listens).
        self.free()
        for body, name in commands:
            content = read(name)
            status(body)
            self.assertNotEqual(read(name), content, body)


if __name__ == "__main__":
    unittest.main()
