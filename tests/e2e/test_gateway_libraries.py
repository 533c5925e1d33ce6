"""The gateway maps the network and hash libraries only when a command needs them."""
import os
import subprocess
import time
import unittest

from gatewayfixtures import write_users
from tvqgateway import GATEWAY
from tvqmanager import Manager

# Loaded at first use by the commands that need them (network printers, password hashes).
LAZY = ("libcurl", "libssh2", "libcrypto", "libgnutls", "libldap", "libkrb5")


def mapped_libraries(pid):
    with open(f"/proc/{pid}/maps") as f:
        paths = {line.split()[-1] for line in f if ".so" in line}
    return {os.path.basename(p) for p in paths}


def needed(program):
    out = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    return [line.split("[")[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


class LibrariesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager()
        write_users(cls.m.root)
        cls.env = {"ALLUSERSPROFILE": cls.m.profile, "TVQ_SYSROOT": cls.m.sysroot,
                   "REMOTE_ADDR": "127.0.0.1"}

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    def test_no_network_or_hash_library_is_linked(self):
        for program in (GATEWAY, os.path.join(os.path.dirname(GATEWAY), "batchgen")):
            with self.subTest(os.path.basename(program)):
                got = [n for n in needed(program) if n.startswith(LAZY)]
                self.assertEqual(got, [])

    def test_a_plain_command_maps_none_of_them(self):
        # The gateway waits for the rest of the announced body: its maps are read then.
        env = {k: v for k, v in os.environ.items() if k != "CONTENT_LENGTH"}
        env.update(self.env, CONTENT_LENGTH="40")
        p = subprocess.Popen([GATEWAY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
        try:
            p.stdin.write(b"CMD=99999")
            p.stdin.flush()
            deadline = time.monotonic() + 10
            libraries = set()
            while time.monotonic() < deadline:  # until the loader is done with the program
                libraries = mapped_libraries(p.pid)
                if any(n.startswith("libxml2") for n in libraries):
                    break
                time.sleep(0.05)
            time.sleep(0.2)
            libraries = mapped_libraries(p.pid)
        finally:
            p.stdin.close()
            p.wait(timeout=60)
            p.stdout.close()
            p.stderr.close()
        self.assertTrue(any(n.startswith("libxml2") for n in libraries), libraries)
        self.assertEqual(sorted(n for n in libraries if n.startswith(LAZY)), [])


if __name__ == "__main__":
    unittest.main()
