"""Edges of the web programs through the real Apache and the real manager: a query
string is never an option of the programs, a login that two users share logs no one
in, and the manager's log line goes to the file the log's name holds after another
program rotated it."""
import http.client
import os

from gatewayfixtures import lock_path, put, set_lock
from loginfixtures import PASSWORD, hashed, read_lock
from tvqgateway import GatewayTestCase
from tvqmanager import END

# "dup" is the login of two users (a file edited by hand), the stronger one first.
USERS = f"""<?xml version="1.0" encoding="UTF-8"?>
<TVQ_EditorUsers>
  <User id="1" login="dup" image="nobody.png" passwd="{hashed("g3")}"><Group id="g3"/></User>
  <User id="2" login="dup" image="nobody.png" passwd="{hashed("g7")}"><Group id="g7"/></User>
  <User id="3" login="solo" image="nobody.png" passwd="{hashed("g7")}"><Group id="g7"/></User>
</TVQ_EditorUsers>
"""
GROUPS = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_EditorGroups>
  <Group id="g3" image="nobody.png" name="Level 3" priority="3"/>
  <Group id="g7" image="nobody.png" name="Level 7" priority="7"/>
</TVQ_EditorGroups>
"""
SOLO_LOCK = "127.0.0.1\nsolo\n7"


def write_dup_users(root):
    put(os.path.join(root, "etc/var/Users.xml"), USERS)
    put(os.path.join(root, "etc/static/Groups.xml"), GROUPS)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class WebEdgesTest(GatewayTestCase):
    users = staticmethod(write_dup_users)

    def request(self, method, path, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.gw.port, timeout=60)
        try:
            headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
            c.request(method, path, body=body, headers=headers)
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def test_edges(self):
        root = self.m.root
        gateway, batch = "/cgi-bin/tvq-www-manager", "/cgi-bin/batchgen"
        # A query string "-v" is no option under the server: a GET has no command
        # (the header alone), a POST runs its command as usual.
        set_lock(root, SOLO_LOCK)
        self.assertEqual(self.m.send("CMD=1000", "ProjectPath=projects/Edges/P"), END)
        options = [
            # name, method, path, body, answer
            ("GET ?-v", "GET", gateway + "?-v", None, b""),
            ("POST ?-v", "POST", gateway + "?-v", "CMD=1050", b'{"Status":"OK"}\n'),
            ("POST ?-v+x", "POST", gateway + "?-v+x", "CMD=20460 UserLogin=solo UserIP=x",
             b'{"isEditFromLCD":0,"Status":"OK"}\n'),
            ("batchgen GET ?-v", "GET", batch + "?-v", None, b""),
        ]
        for name, method, path, body, answer in options:
            with self.subTest(name):
                self.assertEqual(self.request(method, path, body), (200, answer))
        self.assertEqual(self.m.send("CMD=1010", "ProjectPath=projects/Edges/P.prj"), END)

        # A login two users share logs no one in: the lock would name either.
        set_lock(root, None)
        logins = [
            # name, user id, answer, lock afterwards
            ("the weaker of a shared login", 2, {"Status": "Error"}, None),
            ("the stronger of a shared login", 1, {"Status": "Error"}, None),
            ("a login of its own", 3, {"Status": "OK", "LoggedUserName": "solo", "LoggedUserIP": "127.0.0.1",
                                       "LoggedUserID": "3", "UserLevel": 7}, SOLO_LOCK.encode()),
        ]
        for name, user, answer, lock in logins:
            with self.subTest(name):
                self.assertEqual(self.gw.command(f"CMD=20450 id={user} password={PASSWORD} forceLogin=1 R=x"), answer)
                self.assertEqual(read_lock(root), lock)
                if lock is None:
                    # And nothing that needs the login is let in.
                    self.assertEqual(self.gw.command("CMD=20400 id=9 mode=add login=x passwd=p groups=g3 image="),
                                     {"Status": "Error:NotLoggedIn"})
        self.assertFalse(os.path.exists(lock_path(root) + ".tmp"))

        # Another program rotates the manager's log (renames it, a new log begins)
        # once or twice: the manager's next line goes to the log's name, after the
        # new log's lines, never into the moved or deleted file.
        log = os.path.join(root, "log", "editor.log")
        rotated = log + ".01"
        for rotations in (1, 2):
            with self.subTest(f"{rotations} rotation(s)"):
                self.assertEqual(self.m.send("CMD=30020", f"Msg=before {rotations}"), END)
                self.assertTrue(read(log).endswith(f"before {rotations}\n".encode()))
                for n in range(rotations):
                    os.rename(log, rotated)
                    put(log, f"other {rotations}.{n}\n")
                kept = read(rotated)
                self.assertEqual(self.m.send("CMD=30020", f"Msg=after {rotations}"), END)
                lines = read(log).decode().split("\n")
                self.assertEqual(len(lines), 3, lines)
                self.assertEqual(lines[0], f"other {rotations}.{rotations - 1}")
                self.assertRegex(lines[1], f"^[0-9,:-]+: after {rotations}$")
                self.assertEqual(read(rotated), kept)
        self.assertNotIn("Sanitizer", self.gw.log())
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    import unittest
    unittest.main()
