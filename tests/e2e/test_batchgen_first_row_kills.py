"""batchgen killed at every step of its first project and first rows ("batchgen -d",
killed at the Nth call of each of its file and socket calls, N rising until the run
ends): no project named after a row ever holds anything but that row, neither right
after the kill nor once the user's next command has settled what the run left, and
that command leaves no project of the run behind in the work folder."""
import os
import unittest
import xml.etree.ElementTree as ET

from crashpoints import KILLED, TEMPORARY, killer_argv, sweep
from gatewayfixtures import set_lock, write_users
from tvqgateway import GATEWAY, answer_json, cgi
from tvqmanager import BIN_DIR, Manager

BATCHGEN = os.path.join(BIN_DIR, "batchgen")
ROWS = {"a": "Alpha", "b": "Beta"}
# The steps of a run: exchange-file and record writes, results lines, removals, and
# every exchange with the manager (before its request, and while its answer is awaited).
CALLS = ("rename", "write", "unlink", "connect", "recvfrom")


class FirstRowKillsTest(unittest.TestCase):
    def setUp(self):
        self.m = Manager()
        write_users(self.m.root)
        self.m.start()
        set_lock(self.m.root, "127.0.0.1\nanna\n5")
        upload = os.path.join(self.m.root, "tmp", "editor", "tmp")
        self.csv = os.path.join(upload, "rows.csv")
        with open(self.csv, "w") as f:
            f.write("".join(f"{name};{text};7\n" for name, text in ROWS.items()))
        self.env = dict(self.m.env(), ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        for k in ("GATEWAY_INTERFACE", "CONTENT_LENGTH", "REMOTE_ADDR"):
            self.env.pop(k, None)

    def tearDown(self):
        self.assertIsNone(self.m.proc.poll(), "the manager ended")
        self.m.stop()
        self.m.close()

    def check_rows(self, folder, point, writing=False):
        """With `writing` (right after a kill), the temporary file of a write the
        manager is still carrying out (the save the run waited for) is passed over."""
        base = os.path.join(self.m.root, "projects", folder)
        for name in sorted(os.listdir(base)) if os.path.isdir(base) else []:
            if writing and TEMPORARY.match(name):
                continue
            self.assertIn(name[:-4], ROWS, (point, name))
            if name.endswith(".prj"):
                objects = ET.parse(os.path.join(base, name)).getroot().findall("Object")
                self.assertEqual([o.get("Text") for o in objects], [ROWS[name[:-4]]], (point, name))

    def test_kills_in_the_first_rows(self):
        runs = []

        def once(call, n):
            folder = f"K{len(runs)}"
            runs.append(folder)
            argv = killer_argv(call, n) + [BATCHGEN, "-d", self.csv, folder, "0"]
            rc, out, err = cgi(env=self.env, program=argv[0], args=argv[1:], timeout=300)
            if rc != KILLED:
                self.assertEqual(rc, 0, (call, n, out[-500:], err[-2000:]))
                self.check_rows(folder, (call, n))
                return False
            self.check_rows(folder, (call, n), writing=True)
            # The user's next command settles the run's record (the manager answers in
            # turn: what the run sent is done by then, and no temporary file is left).
            rc, out, _ = cgi("CMD=1400 PosX=40 PosY=0 VF_TYPE=0", env=dict(self.env, REMOTE_ADDR="127.0.0.1"))
            self.assertEqual(rc, 0)
            self.assertIsInstance(answer_json(out), dict)
            self.check_rows(folder, (call, n))
            work = os.path.join(self.m.root, "tmp", "editor")
            self.assertEqual([n for n in os.listdir(work) if n.startswith("tvq_editor-batch")], [], (call, n))
            return True

        points = sweep(once, CALLS)
        self.assertGreater(len(points), 20)
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    unittest.main()
