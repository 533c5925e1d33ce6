#!/usr/bin/python3
"""The Installer's ZIP reader on archives made by Python's zipfile: every
entry of a good archive extracted byte-identical; a bad checksum, a
truncated entry, an unknown method or a name climbing out with ".." fail
that entry only, and nothing lands outside the target."""
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(os.environ["TVQ_BIN_DIR"], "installertool")


class ZipReaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tvq_zip_")
        cls.archives = os.path.join(cls.tmp, "archives")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_archives.py"), cls.archives], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def unzip(self, name):
        dest = os.path.join(self.tmp, "out_" + name, "inner")
        os.makedirs(dest)
        r = subprocess.run([TOOL, "unzip", os.path.join(self.archives, name), dest],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        results = dict(reversed(line.split("\t", 1)) for line in r.stdout.splitlines())
        return dest, results

    def expected(self, name):
        with open(os.path.join(self.archives, name), "rb") as f:
            data = f.read()
        out = {}
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            for info in z.infolist():
                out[info.filename] = None if info.is_dir() else z.read(info)
        return out

    def assert_tree(self, dest, expected):
        for name, data in expected.items():
            path = os.path.join(dest, name)
            if data is None:
                self.assertTrue(os.path.isdir(path), name)
            else:
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), data, name)
        listed = set()
        for root, dirs, files in os.walk(dest):
            for n in dirs:
                listed.add(os.path.relpath(os.path.join(root, n), dest) + "/")
            for n in files:
                listed.add(os.path.relpath(os.path.join(root, n), dest))
        wanted = set(expected) | {p for n in expected for p in parents(n)}
        self.assertEqual(listed, wanted)

    def test_good_archives_extract_byte_identical(self):
        for name in ("stored.zip", "deflated.zip", "streamed.zip"):
            with self.subTest(archive=name):
                dest, results = self.unzip(name)
                self.assertTrue(all(r == "ok" for r in results.values()), results)
                self.assertEqual(set(results), set(self.expected(name)))
                self.assert_tree(dest, self.expected(name))

    def test_a_bad_entry_fails_alone(self):
        cases = [
            ("badcrc.zip", {"root.txt": "checksum mismatch"}),
            ("method.zip", {"root.txt": "unknown compression method"}),
            ("dotdot.zip", {"../escape.txt": "name outside the target folder",
                            "a/../../escape2.txt": "name outside the target folder"}),
            ("truncated.zip", {"www/\u00fcbersicht/\u4e2d\u6587.html": None}),
        ]
        for name, failing in cases:
            with self.subTest(archive=name):
                dest, results = self.unzip(name)
                for entry, result in results.items():
                    if entry in failing:
                        self.assertNotEqual(result, "ok", entry)
                        if failing[entry] is not None:
                            self.assertEqual(result, failing[entry], entry)
                        self.assertFalse(os.path.exists(os.path.join(dest, entry)), entry)
                    else:
                        self.assertEqual(result, "ok", entry)
                outside = os.path.dirname(dest)
                self.assertEqual(sorted(os.listdir(outside)), ["inner"], "nothing written outside")


def parents(name):
    parts = name.rstrip("/").split("/")[:-1]
    return ["/".join(parts[:i + 1]) + "/" for i in range(len(parts))]


if __name__ == "__main__":
    unittest.main()
