"""The web gateway under a real Apache: the CGI user, the caller's address from the
web server, the login check of every web command, large bodies, and a clean error log."""
import os
import unittest
from concurrent.futures import ThreadPoolExecutor

from gatewayfixtures import ALL, CHANGES, NOT_LOGGED_IN, set_lock, write_users
from tvqgateway import GatewayTestCase

SANITIZER_MARKS = ("Sanitizer", "runtime error:", "AddressSanitizer", "LeakSanitizer")


class ApacheGatewayTest(GatewayTestCase):
    users = staticmethod(write_users)

    def tearDown(self):
        set_lock(self.m.root, None)
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)

    def answers(self, numbers, source):
        with ThreadPoolExecutor(6) as pool:
            return dict(zip(numbers, pool.map(lambda n: self.gw.command(f"CMD={n}", source), numbers)))

    def test_changes_refused_without_the_lock(self):
        # The network scan reaches out to the machine's networks: left out here.
        numbers = sorted(ALL - {20115})
        states = [
            ("no lock", None, "127.0.0.1"),
            ("another address's lock", "127.0.0.2\nanna\n5", "127.0.0.1"),
            ("an unknown login's lock", "127.0.0.1\ncarl\n5", "127.0.0.1"),
            ("the lock of 127.0.0.1, asked from 127.0.0.2", "127.0.0.1\nanna\n5", "127.0.0.2"),
        ]
        for name, lock, source in states:
            with self.subTest(name):
                set_lock(self.m.root, lock)
                got = self.answers(numbers, source)
                refused = {n for n, a in got.items() if a == NOT_LOGGED_IN}
                self.assertEqual(refused, CHANGES)
                for n in CHANGES:
                    self.assertEqual(got[n], NOT_LOGGED_IN, n)  # nothing else answered

    def test_holder_passes_from_its_address(self):
        for holder in ("127.0.0.1", "127.0.0.2"):
            with self.subTest(holder):
                set_lock(self.m.root, f"{holder}\nanna\n5")
                self.assertEqual(self.gw.curl("CMD=1050", interface=holder), {"Status": "OK"})
                other = "127.0.0.2" if holder == "127.0.0.1" else "127.0.0.1"
                self.assertEqual(self.gw.curl("CMD=1050", interface=other), NOT_LOGGED_IN)
        # The body's address and level are never believed.
        set_lock(self.m.root, "127.0.0.2\nanna\n5")
        self.assertEqual(self.gw.curl("CMD=1050 RemoteAddr=127.0.0.1 UserIP=127.0.0.1 UserLevel=0",
                                      interface="127.0.0.1"), NOT_LOGGED_IN)

    def test_large_bodies(self):
        set_lock(self.m.root, "127.0.0.1\nanna\n5")
        self.assertEqual(self.gw.command("CMD=1050 a=" + "x" * (200 * 1024)), {"Status": "Error"})
        self.assertEqual(self.gw.command("CMD=1050 a=" + "v" * 3000 + " b=1"), {"Status": "OK"})
        self.assertEqual(self.gw.command("CMD=99999 " + "k=v " * 5000), {})

    def test_cgi_runs_as_the_web_user_sharing_the_group(self):
        import grp
        import pwd
        web = pwd.getpwnam("www-data")
        st = os.stat(os.path.join(self.m.root, "tmp", "editor"))
        self.assertEqual(st.st_gid, web.pw_gid)
        self.assertEqual(st.st_mode & 0o7777, 0o2770)
        # The manager's socket, made after the tree was shared, is the group's too.
        st = os.stat(self.m.socket_path)
        self.assertEqual((grp.getgrgid(st.st_gid).gr_name, st.st_mode & 0o777), ("www-data", 0o660))


if __name__ == "__main__":
    unittest.main()
