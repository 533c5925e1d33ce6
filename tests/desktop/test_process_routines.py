#!/usr/bin/python3
"""Closing programs by name under wine: windowed stubs close on WM_CLOSE,
windowless and ignoring ones are terminated 5000 ms after the request, one
after another; the name matches without regard to case; the enumeration is
not limited to 1024 identifiers."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402


def parse(out):
    rows, elapsed = [], None
    for line in out.splitlines():
        parts = line.split()
        if parts[0] == "elapsed":
            elapsed = int(parts[1])
        else:
            rows.append((parts[0], int(parts[1]), int(parts[2])))
    return rows, elapsed


class ProcessRoutines(unittest.TestCase):
    def setUp(self):
        self.scratch = winetest.ScratchDir()
        self.dir = self.scratch.__enter__()
        shutil.copy(winetest.bin_path("procstub.exe"), os.path.join(self.dir, "httpd.exe"))

    def tearDown(self):
        self.scratch.__exit__(None, None, None)

    def kill(self, name, *modes, command="kill"):
        args = [winetest.bin_path("probe.exe"), command, winetest.to_windows(self.dir)]
        if command == "kill":
            args += [name, *modes]
        r = winetest.run(args, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return parse(r.stdout)

    def assert_no_stub_left(self):
        # The test has its prefix to itself: no "httpd.exe" may run in it.
        r = winetest.run([winetest.bin_path("probe.exe"), "procs"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("httpd.exe", r.stdout.lower().split())

    def test_closes_each_one_after_another(self):
        rows, elapsed = self.kill("HTTPD.EXE", "windowed", "windowless", "ignoring", "windowed")
        codes = {(mode, code) for mode, code, _ in rows}
        self.assertEqual(codes, {("windowed", 7), ("windowless", 0), ("ignoring", 0)})
        # One after another: each close request follows the end of the stub
        # before it. Windowed stubs end at once; the others are terminated
        # no earlier than 5000 ms after their request.
        previous = 0
        for mode, _, ended in sorted(rows, key=lambda r: r[2]):
            waited = ended - previous
            if mode == "windowed":
                self.assertLess(waited, 3000, rows)
            else:
                self.assertGreaterEqual(waited, 5000, rows)
            previous = ended
        self.assertGreaterEqual(elapsed, 10000)
        self.assert_no_stub_left()

    def test_no_match_returns_at_once(self):
        rows, elapsed = self.kill("nosuch.exe", "windowed")
        self.assertLess(elapsed, 3000)
        self.assertEqual(rows[0][1], 259, "the stub was left running (STILL_ACTIVE)")

    def test_identifiers_past_1024_are_examined(self):
        rows, _ = self.kill("", command="killpadded")
        self.assertEqual(rows, [(rows[0][0], 7, rows[0][2])])
        self.assert_no_stub_left()


if __name__ == "__main__":
    unittest.main()
