"""A login is a name, through Apache: no login sent with a line break or another
control character becomes a user or a lock line, so no user is ever taken for
another. Each case is refused with every file under etc/ and the lock byte for
byte, or stored and then logs in as that very user only; a user stored earlier
with such a login cannot log in, and a lock or backup not in the lock's own form
names nobody."""
import os
import unittest

from gatewayfixtures import lock_path, put, set_lock
from loginfixtures import hashed, printf_lock
from tvqgateway import GatewayTestCase

OK = {"Status": "OK"}
ERROR = {"Status": "Error"}
TOO_LOW = {"Status": "Error:UserPriorityIsTooLow"}
NOT_LOGGED_IN = {"Status": "Error:NotLoggedIn"}

# Admins (priority 0): admin; Weak (priority 1): weak.
ACCOUNTS = {"admin": ("1", "adminpw", "127.0.0.1", 0), "weak": ("2", "weakpw", "127.0.0.3", 1)}
NAME_300 = "N" * 300
# The value of each case, URL-encoded, and whether it is a name.
VALUES = [("LF", "admin%0Ax", False), ("CR", "admin%0Dx", False), ("CRLF", "admin%0D%0Ax", False),
          ("TAB", "admin%09x", False), ("ESC", "admin%1B[0mx", False), ("DEL", "admin%7Fx", False),
          ("300 bytes", NAME_300, True)]
# Command, the user it gives the login to, that user's password; {login}, {id} and
# {pw} are filled per case ({id} and {pw}: the caller's own account for 20406).
COMMANDS = [
    ("20400", "CMD=20400 id=9 mode=add login={login} passwd=ninepw groups=gw image=", "9", "ninepw"),
    ("20401", "CMD=20401 id=2 mode=edit login={login} passwd= groups=gw image=", "2", "weakpw"),
    ("20406 own", "CMD=20406 id={id} login={login} UserLevel=0 oldPasswd={pw} newPasswd= newPasswd2= image=",
     None, None),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_accounts(root, extra=""):
    users = (f'  <User id="1" login="admin" image="nobody.png" passwd="{hashed("g0", "adminpw")}">'
             '<Group id="g0"/></User>\n'
             f'  <User id="2" login="weak" image="nobody.png" passwd="{hashed("gw", "weakpw")}">'
             '<Group id="gw"/></User>\n' + extra)
    put(os.path.join(root, "etc/var/Users.xml"),
        f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers>\n{users}</TVQ_EditorUsers>\n')
    put(os.path.join(root, "etc/static/Groups.xml"),
        '<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorGroups>\n'
        '  <Group id="g0" image="nobody.png" name="Admins" priority="0"/>\n'
        '  <Group id="gw" image="nobody.png" name="Weak" priority="1"/>\n</TVQ_EditorGroups>\n')


class LoginNamesApacheTest(GatewayTestCase):
    users = staticmethod(write_accounts)

    def setUp(self):
        self.backup = os.path.join(self.m.root, "tmp", "tvq_editor.backup")
        self.reset()

    def tearDown(self):
        self.assertNotIn("Sanitizer", self.gw.log())

    def reset(self, extra=""):
        write_accounts(self.m.root, extra)
        set_lock(self.m.root, None)
        put(self.backup, None)

    def guarded(self):
        """The bytes of every file under etc/, of the lock and of its backup."""
        files = {}
        for d, _, names in os.walk(os.path.join(self.m.root, "etc")):
            for n in names:
                with open(os.path.join(d, n), "rb") as f:
                    files[os.path.relpath(os.path.join(d, n), self.m.root)] = f.read()
        for path in (lock_path(self.m.root), self.backup):
            files[path] = read(path) if os.path.exists(path) else None
        return files

    def log_in(self, user_id, password, address):
        return self.gw.command(f"CMD=20450 id={user_id} password={password} forceLogin=1 RemoteAddr=x", address)

    def as_account(self, name):
        user_id, password, address, level = ACCOUNTS[name]
        answer = self.log_in(user_id, password, address)
        self.assertEqual((answer["Status"], answer["LoggedUserName"], answer["UserLevel"]), ("OK", name, level))
        return address

    def assert_logs_in_as(self, user_id, password, login, level):
        """The user logs in (from an address of its own) under that login, the lock
        names it in its own form, and the gateway takes it for that user: its own
        account answers it, another's only as its level allows."""
        address = f"127.0.0.{user_id}"
        set_lock(self.m.root, None)
        answer = self.log_in(user_id, password, address)
        self.assertEqual(answer, {"Status": "OK", "LoggedUserName": login, "LoggedUserIP": address,
                                  "LoggedUserID": user_id, "UserLevel": level})
        self.assertEqual(read(lock_path(self.m.root)), printf_lock(address, login, level))
        own = f"CMD=20406 id={user_id} login={login} UserLevel=0 oldPasswd={password} newPasswd= newPasswd2= image="
        self.assertEqual(self.gw.command(own, address), OK)
        other = "CMD=20406 id={} login=x UserLevel=0 oldPasswd=x newPasswd= newPasswd2= image=".format(
            "2" if user_id == "1" else "1")
        self.assertEqual(self.gw.command(other, address), {"Status": "BadPassword"} if level == 0 else TOO_LOW)

    def test_logins_with_control_characters_by_weak_and_strong_users(self):
        for caller in ("weak", "admin"):
            for value_name, value, is_name in VALUES:
                for command_name, template, target_id, target_pw in COMMANDS:
                    with self.subTest(caller=caller, value=value_name, command=command_name):
                        self.reset()
                        address = self.as_account(caller)
                        own_id, own_pw = ACCOUNTS[caller][0], ACCOUNTS[caller][1]
                        body = template.format(login=value, id=own_id, pw=own_pw)
                        before = self.guarded()
                        answer = self.gw.command(body, address)
                        if caller == "weak" and command_name != "20406 own":
                            self.assertEqual(answer, TOO_LOW)
                            self.assertEqual(self.guarded(), before)
                        elif not is_name:
                            self.assertEqual(answer, ERROR)
                            self.assertEqual(self.guarded(), before)
                        else:
                            self.assertEqual(answer, OK)
                            user_id = target_id or own_id
                            password = target_pw or own_pw
                            self.assert_logs_in_as(user_id, password, value, 0 if user_id == "1" else 1)
                        if caller == "weak" and not is_name:
                            # Still the weak user, and only that.
                            self.assertEqual(self.gw.command("CMD=20400 id=8 mode=add login=eight passwd=pw "
                                                             "groups=g0 image=", address), TOO_LOW)
        self.reset()
        self.as_account("admin")
        self.assertEqual(self.gw.command("CMD=20400 id=8 mode=add login=eight passwd=pw groups=gw image="), OK)

    def test_weak_user_cannot_become_the_admin(self):
        address = self.as_account("weak")
        before = self.guarded()
        self.assertEqual(self.gw.command("CMD=20400 id=9 mode=add login=x passwd=pw groups=g0 image=", address),
                         TOO_LOW)
        self.assertEqual(self.gw.command("CMD=20406 id=2 login=admin%0Ax UserLevel=0 oldPasswd=weakpw newPasswd= "
                                         "newPasswd2= image=", address), ERROR)
        self.assertEqual(self.guarded(), before)
        self.as_account("weak")
        self.assertEqual(read(lock_path(self.m.root)), b"127.0.0.3\nweak\n1")
        self.assertEqual(self.gw.command("CMD=20400 id=9 mode=add login=x passwd=pw groups=g0 image=", address),
                         TOO_LOW)
        self.assertEqual(self.gw.command("CMD=20402 userID=1", address), TOO_LOW)
        self.assertEqual(self.guarded(), before)
        # The automatic-login name is a login too.
        self.assertEqual(self.gw.command("CMD=20409 e=1 u=admin%0Ax", address), ERROR)
        self.assertEqual(self.guarded(), before)

    def test_a_stored_login_that_is_no_name_cannot_log_in(self):
        # As the gateway stored it before logins were checked.
        self.reset(f'  <User id="3" login="admin&#10;x" image="nobody.png" passwd="{hashed("gw", "pw3")}">'
                   '<Group id="gw"/></User>\n')
        before = self.guarded()
        self.assertEqual(self.log_in("3", "pw3", "127.0.0.3"), {"Status": "NotFound"})
        self.assertEqual(self.guarded(), before)

    def test_locks_not_in_their_own_form_name_nobody(self):
        users = os.path.join(self.m.root, "etc/var/Users.xml")
        address = "127.0.0.3"
        for text in ("127.0.0.3\nadmin\nx\n1", "127.0.0.3\nadmin\n0\n\n", "127.0.0.3\nadmin\r\n0"):
            with self.subTest(lock=text):
                self.reset()
                set_lock(self.m.root, text)
                before = self.guarded()
                self.assertEqual(self.gw.command("CMD=20400 id=9 mode=add login=x passwd=pw groups=g0 image=",
                                                 address), NOT_LOGGED_IN)
                self.assertEqual(self.gw.command("CMD=20402 userID=1", address), NOT_LOGGED_IN)
                self.assertEqual(self.gw.command("CMD=20460 UserLogin=admin UserIP=x", address),
                                 {"Status": "Logout"})
                self.assertEqual(self.guarded(), before)
            with self.subTest(backup=text):
                self.reset()
                put(self.backup, text)
                answer = self.gw.command("CMD=20460 UserLogin=admin UserIP=x third=KRAGU", address)
                self.assertEqual(answer["Status"], "OK")  # no lock: free
                self.assertFalse(os.path.exists(lock_path(self.m.root)))
                self.assertFalse(os.path.exists(self.backup))
                self.assertEqual(self.gw.command("CMD=20402 userID=1", address), NOT_LOGGED_IN)
                self.assertIn(b'login="admin"', read(users))
        # A backup in the lock's own form is still restored, as the user it names.
        self.reset()
        put(self.backup, "127.0.0.3\nweak\n1")
        answer = self.gw.command("CMD=20460 UserLogin=weak UserIP=x third=KRAGU", address)
        self.assertEqual(answer["Status"], "OK")
        self.assertEqual(read(lock_path(self.m.root)), b"127.0.0.3\nweak\n1")
        self.assertEqual(self.gw.command("CMD=20402 userID=1", address), TOO_LOW)


if __name__ == "__main__":
    unittest.main()
