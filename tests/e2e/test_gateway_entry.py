"""tvq-www-manager started directly as the web server starts it: environment,
CONTENT_LENGTH and the body on standard input."""
import os
import unittest

from gatewayfixtures import set_lock, write_users
from tvqgateway import HEADER, PROBE, answer_json, cgi
from tvqmanager import Manager


class EntryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager()  # a data root; the manager is not needed here
        cls.root = cls.m.root
        write_users(cls.root)
        cls.env = {"ALLUSERSPROFILE": cls.m.profile, "TVQ_SYSROOT": cls.m.sysroot,
                   "REMOTE_ADDR": "127.0.0.1"}

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    def run_cgi(self, body=None, length=None, env=None, args=()):
        e = dict(self.env)
        e.update(env or {})
        return cgi(body, length, {k: v for k, v in e.items() if v is not None}, args)

    def test_entry(self):
        big = "CMD=1050 a=" + "x" * (70000 - 11)
        cases = [
            # name, body, CONTENT_LENGTH, extra environment, exit status, standard output
            ("no CONTENT_LENGTH", None, None, {}, 0, HEADER),
            ("CONTENT_LENGTH abc", "CMD=1050", "abc", {}, 0, HEADER),
            ("negative CONTENT_LENGTH", "CMD=1050", "-8", {}, 0, HEADER),
            ("CONTENT_LENGTH 0", "CMD=1050", "0", {}, 0, HEADER + b"{}\n"),
            ("unknown number", "CMD=99999", None, {}, 0, HEADER + b"{}\n"),
            ("no number", "a=b", None, {}, 0, HEADER + b"{}\n"),
            ("70,000-byte body", big, None, {}, 0, HEADER + b'{"Status":"Error"}\n'),
            ("close without the lock", "CMD=1050", None, {}, 0,
             HEADER + b'{"Status":"Error:NotLoggedIn"}\n'),
            ("no data root", "CMD=99999", None, {"ALLUSERSPROFILE": None}, 0,
             HEADER + b'{"Status":"Error"}\n'),
        ]
        for name, body, length, env, rc, out in cases:
            with self.subTest(name):
                set_lock(self.root, None)
                got = self.run_cgi(body, length, env)
                self.assertEqual(got[:2], (rc, out))

    def test_close_needs_the_lock_of_this_address(self):
        cases = [
            # Passed to the close handler, which finds no manager here.
            ("held here", "127.0.0.1\nanna\n5", "127.0.0.1",
             {"Status": "Error:(SendCommand) Connect not established: editor manager not reached"}),
            ("held by another address", "127.0.0.2\nanna\n5", "127.0.0.1", {"Status": "Error:NotLoggedIn"}),
            ("unknown login", "127.0.0.1\ncarl\n5", "127.0.0.1", {"Status": "Error:NotLoggedIn"}),
            ("no REMOTE_ADDR", "\nanna\n5", None, {"Status": "Error:NotLoggedIn"}),
        ]
        for name, lock, addr, expected in cases:
            with self.subTest(name):
                set_lock(self.root, lock)
                rc, out, _ = self.run_cgi("CMD=1050", env={"REMOTE_ADDR": addr})
                self.assertEqual((rc, answer_json(out)), (0, expected))
        set_lock(self.root, None)

    def test_version(self):
        version = os.path.join(self.m.sysroot, "var", "www", "version.txt")
        os.makedirs(os.path.dirname(version), exist_ok=True)
        for name, text, word in (("with version.txt", "  2.4.1-b7 build 9\n", b"2.4.1-b7"),
                                 ("without", None, f"none (no version in {version})".encode())):
            with self.subTest(name):
                if text is None:
                    os.remove(version)
                else:
                    with open(version, "w") as f:
                        f.write(text)
                # -v reads nothing, not even CONTENT_LENGTH.
                rc, out, _ = self.run_cgi("CMD=99999", args=("-v",))
                self.assertEqual(rc, 1)
                self.assertEqual(out, HEADER + b"TVQ WWW Manager Version: 1.7.1\n"
                                 b"TVQ WWW Editor Version: " + word + b"\n")

    def test_value_readers(self):
        cases = [
            # body, kinds read after the command number, values (number read twice first)
            ("CMD=5 a=0 b= c=x%20y", "iss", [5, 5, 0, "", "x y"]),
            ("CMD=5 a=x%3Dy b=z", "ss", [5, 5, "x=y", "z"]),
            ("CMD=5 a=a+b", "s", [5, 5, "a+b"]),
            ("CMD=5 a=-1 b= c=7", "iii", [5, 5, -1, -1, 7]),
            ("CMD=5 a=%31 b=2", "ii", [5, 5, -1, 2]),
            ("CMD=5 a=1", "isis", [5, 5, 1, "", -1, ""]),
            ("CMD=5 loose a=1", "i", [5, 5, 1]),
        ]
        for body, kinds, values in cases:
            with self.subTest(body):
                rc, out, _ = cgi(body, program=PROBE, args=("read", kinds))
                self.assertEqual(answer_json(out), {"values": values})

    def test_explode(self):
        cases = [("a;b;;c", ["a", "b", "c"]), ("a;b;", ["a", "b", ""]), ("", [""]), (";;a", ["a"])]
        for text, pieces in cases:
            with self.subTest(text):
                rc, out, _ = cgi(program=PROBE, args=("explode", ";", text))
                self.assertEqual(answer_json(out), {"pieces": pieces})


if __name__ == "__main__":
    unittest.main()
