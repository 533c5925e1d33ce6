"""A gateway killed while it writes DeviceSettings.xml, PrintersNetwork.xml or the
login lock may leave the write's temporary file (a whole copy of the file); the
next gateway write of that file removes it. Each command runs under strace,
killed at the Nth call of each call a write's naming steps are made of, N rising
until the command ends; after each kill the same command runs again, and then no
temporary file is left anywhere in the data root."""
import os
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from crashpoints import KILLED, TEMPORARY, killer_argv, sweep
from gatewayfixtures import lock_path, set_lock
from loginfixtures import PASSWORD, level_users, run_as
from tvqgateway import GATEWAY, answer_json, cgi
from tvqmanager import Manager

# The steps that name, trade and remove a write's files.
CALLS = ("linkat", "rename", "renameat", "renameat2", "unlinkat")
LOCK = "127.0.0.1\nu3\n3"


def settings_file(root):
    return os.path.join(root, "etc/var/DeviceSettings.xml")


def printers_file(root):
    return os.path.join(root, "etc/var/PrintersNetwork.xml")


# name, the command, the file it writes, whether that file is XML
COMMANDS = [
    ("DeviceSettings.xml", "CMD=20409 enabled=1 username=u3", settings_file, True),
    ("PrintersNetwork.xml", "CMD=20105 printerID=none", printers_file, True),
    ("login lock", f"CMD=20450 id=3 passwd={PASSWORD} force=0 RemoteAddr=x", lock_path, False),
]


class Root:
    """A data root of its own: users of levels 3, 5 and 7, u3 holding the login lock."""

    def __init__(self):
        self.m = Manager()  # a data root; the manager itself is not needed
        self.root = self.m.root
        level_users(self.root)
        set_lock(self.root, LOCK)

    def env(self):
        return {"ALLUSERSPROFILE": self.m.profile, "TVQ_SYSROOT": self.m.sysroot, "REMOTE_ADDR": "127.0.0.1",
                "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}

    def run_killed(self, body, call, n):
        """True when the command was killed at the nth `call`; when it ran to its
        end it must have answered OK."""
        argv = killer_argv(call, n)
        rc, out, err = cgi(body, env=self.env(), program=argv[0], args=argv[1:] + [GATEWAY])
        if rc == KILLED:
            return True
        assert rc == 0, (body, call, n, rc, err[-2000:])
        assert answer_json(out)["Status"] == "OK", (body, call, n, out)
        return False

    def leftovers(self):
        return sorted(os.path.relpath(os.path.join(folder, name), self.root)
                      for folder, _, names in os.walk(self.root) for name in names if TEMPORARY.match(name))

    def close(self):
        self.m.close()


class KilledGatewayWritesTest(unittest.TestCase):
    def sweep_command(self, case):
        name, body, target, xml = case
        r = Root()
        try:
            path = target(r.root)
            self.assertEqual(r.leftovers(), [])
            left = []

            def once(call, n):
                if not r.run_killed(body, call, n):
                    return False
                left.extend(r.leftovers())
                # The next write of the file: the command again, to its end.
                self.assertEqual(run_as(r.m, body, leaks=False)[0], ["Status", "OK"], (call, n))
                self.assertEqual(r.leftovers(), [], f"{name}: killed at {(call, n)}")
                if xml:
                    ET.parse(path)
                else:
                    with open(path) as f:
                        self.assertEqual(f.read().split("\n")[:2], ["127.0.0.1", "u3"])
                return True

            return sweep(once, CALLS), left
        finally:
            r.close()

    def test_next_write_removes_what_a_killed_write_left(self):
        with ThreadPoolExecutor(max_workers=len(COMMANDS)) as pool:
            results = list(pool.map(self.sweep_command, COMMANDS))
        for (name, *_), (points, left) in zip(COMMANDS, results):
            print(f"{name}: killed at {len(points)} points; temporary files the kills left: {left}")
            # The kills did cut a write after its file was named: a copy was there
            # until the next write.
            base = os.path.basename(name if name != "login lock" else "tvq_editor.lock")
            self.assertTrue(any(os.path.basename(p).startswith("." + base + ".tvqtmp") for p in left), name)


if __name__ == "__main__":
    unittest.main()
