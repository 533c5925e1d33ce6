"""Who may change users and groups, through Apache: only a holder of the strongest
level any user has (ties allowed); any holder its own password. Refusals leave the
users and groups files byte for byte. Picture removal reaches only pictures, user
administration stays shut without a users file, and no lock file lies beside the
files that the commands edit."""
import os
import unittest

from gatewayfixtures import put, set_lock
from loginfixtures import hashed
from tvqgateway import GatewayTestCase

OK = {"Status": "OK"}
TOO_LOW = {"Status": "Error:UserPriorityIsTooLow"}
NOT_LOGGED_IN = {"Status": "Error:NotLoggedIn"}
ERROR = {"Status": "Error"}

# admin and admin2: level 0 (groups of priority 0); weak: level 5.
HOLDERS = {"admin": ("127.0.0.1", 0), "admin2": ("127.0.0.2", 0), "weak": ("127.0.0.3", 5)}


def write_level_users(root):
    users = (f'  <User id="1" login="admin" image="nobody.png" passwd="{hashed("g0")}"><Group id="g0"/></User>\n'
             f'  <User id="2" login="admin2" image="nobody.png" passwd="{hashed("g0b")}"><Group id="g0b"/></User>\n'
             f'  <User id="3" login="weak" image="nobody.png" passwd="{hashed("g5")}"><Group id="g5"/></User>\n')
    groups = ('  <Group id="g0" image="nobody.png" name="Admins" priority="0"/>\n'
              '  <Group id="g0b" image="nobody.png" name="Admins B" priority="0"/>\n'
              '  <Group id="g5" image="nobody.png" name="Staff" priority="5"/>\n')
    put(os.path.join(root, "etc/var/Users.xml"),
        f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers>\n{users}</TVQ_EditorUsers>\n')
    put(os.path.join(root, "etc/static/Groups.xml"),
        f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorGroups>\n{groups}</TVQ_EditorGroups>\n')


def read(path):
    with open(path, "rb") as f:
        return f.read()


def lock_files(root):
    """Every "*.flock" below the data root."""
    return [os.path.join(d, n) for d, _, names in os.walk(root) for n in names if n.endswith(".flock")]


class UserLevelsApacheTest(GatewayTestCase):
    users = staticmethod(write_level_users)

    def setUp(self):
        write_level_users(self.m.root)
        self.users_file = os.path.join(self.m.root, "etc/var/Users.xml")
        self.groups_file = os.path.join(self.m.root, "etc/static/Groups.xml")

    def tearDown(self):
        self.assertNotIn("Sanitizer", self.gw.log())

    def as_holder(self, login, body):
        address, level = HOLDERS[login]
        set_lock(self.m.root, f"{address}\n{login}\n{level}")
        return self.gw.command(body, address)

    def files(self):
        return read(self.users_file), read(self.groups_file)

    def test_user_administration_by_level(self):
        commands = [
            ("another's password", "CMD=20401 id=1 mode=edit login=admin passwd=taken groups=g0 image="),
            ("own groups", "CMD=20401 id=3 mode=edit login=weak passwd= groups=g0,g5 image="),
            ("add a user", "CMD=20400 id=9 mode=add login=nine passwd=pw groups=g0 image="),
            ("delete a user", "CMD=20402 userID=1"),
            ("add a group", "CMD=20403 id=gx mode=add name=New image="),
            ("edit a group", "CMD=20404 id=g0 mode=edit name=Renamed image="),
            ("delete a group", "CMD=20405 groupID=g0"),
            ("another's password by 20406", "CMD=20406 id=1 login=admin l=0 o=secret n=taken n2=taken image="),
        ]
        for name, body in commands:
            for login in ("weak", "admin", "admin2"):
                with self.subTest(name, caller=login):
                    write_level_users(self.m.root)
                    before = self.files()
                    answer = self.as_holder(login, body)
                    if login == "weak":
                        self.assertEqual(answer, TOO_LOW)
                        self.assertEqual(self.files(), before)
                    else:
                        self.assertEqual(answer, OK)
                        self.assertNotEqual(self.files(), before)
        # Any holder changes its own password.
        write_level_users(self.m.root)
        self.assertEqual(self.as_holder("weak", "CMD=20406 id=3 login=weak l=0 o=secret n=new n2=new image="), OK)
        self.assertIn(f'passwd="{hashed("g5", "new")}"', read(self.users_file).decode())
        # The pages' automatic-login setting stays with the login alone.
        self.assertEqual(self.as_holder("weak", "CMD=20409 e=0 u=weak"), OK)

    def test_picture_removal_reaches_only_pictures(self):
        root = self.m.root
        set_lock(root, "127.0.0.1\nadmin\n0")
        self.assertEqual(self.gw.command("CMD=20403 id=gy mode=add name=Lock%20made image="), OK)
        locks = sorted(os.listdir(os.path.join(root, "tmp", "locks")))
        self.assertIn("etc%2Fstatic%2FGroups.xml.lock", locks)
        os.makedirs(os.path.join(root, "projects"), exist_ok=True)
        put(os.path.join(root, "projects", "P.prj"), "<TVQ_PrinterProject/>")
        put(os.path.join(root, "projects", "P.png"), "png")
        os.symlink("../etc/var/Users.xml", os.path.join(root, "projects", "users.png"))
        os.symlink("../projects", os.path.join(root, "UserPlacesDisk", "linked"))
        targets = ["etc/var/Users.xml", "etc/static/Groups.xml", "tmp/tvq_editor.lock", "projects/P.prj",
                   "etc/var/DeviceSettings.xml"] + ["tmp/locks/" + n for n in locks]
        guarded = targets + ["projects/P.png"]
        before = {p: read(os.path.join(root, p)) for p in guarded}
        quoted = [p.replace("%", "%25") for p in targets]
        bodies = [f"CMD=20200 Filename=/{p}" for p in quoted]
        bodies += ["CMD=20200 Filename=/projects/users.png", "CMD=20200 Filename=/UserPlacesDisk/linked/P.png",
                   "CMD=20200 Filename=/projects/../etc/var/Users.xml", "CMD=20200 Filename=etc/var/Users.xml"]
        bodies += [f"CMD=20220 Filename=../../{p}" for p in quoted + ["projects/P.png"]]
        bodies += [f"CMD=20220 Filename=/../../{p}" for p in quoted]
        for body in bodies:
            with self.subTest(body):
                self.assertEqual(self.gw.command(body), ERROR)
                self.assertEqual({p: read(os.path.join(root, p)) for p in guarded}, before)
        self.assertTrue(os.path.islink(os.path.join(root, "projects", "users.png")))
        # A picture goes, in any case of its extension.
        for name in ("a.PNG", "b.jpeg", "c.Gif"):
            put(os.path.join(root, "UserPlacesDisk", name), "x")
            self.assertEqual(self.gw.command(f"CMD=20200 Filename=/UserPlacesDisk/{name}"), OK)
            self.assertFalse(os.path.exists(os.path.join(root, "UserPlacesDisk", name)))
        self.assertEqual(self.gw.command("CMD=20200 Filename=/projects/P.png"), OK)

    def test_no_users_file_keeps_administration_shut(self):
        set_lock(self.m.root, None)
        put(self.users_file, None)
        groups = read(self.groups_file)
        for body in ("CMD=20403 id=g1 mode=add name=Admins image=",
                     "CMD=20400 id=1 mode=add login=x passwd=pw groups=g1 image=",
                     "CMD=20402 userID=1", "CMD=20405 groupID=g0"):
            with self.subTest(body):
                self.assertEqual(self.gw.command(body), NOT_LOGGED_IN)
                self.assertFalse(os.path.exists(self.users_file))
                self.assertEqual(read(self.groups_file), groups)
        # An empty users file, as a new data root has, lets the first ones in.
        put(self.users_file, '<?xml version="1.0"?>\n<TVQ_EditorUsers/>\n')
        self.assertEqual(self.gw.command("CMD=20403 id=g1 mode=add name=First image="), OK)

    def test_no_lock_file_beside_edited_files(self):
        root = self.m.root
        set_lock(root, "127.0.0.1\nadmin\n0")
        c = self.gw.command
        for body in ("CMD=20400 id=9 mode=add login=nine passwd=pw groups=g5 image=",
                     "CMD=20401 id=9 mode=edit login=nine passwd=pw2 groups=g5 image=",
                     "CMD=20406 id=1 login=admin l=0 o=secret n=pw n2=pw image=",
                     "CMD=20402 userID=9", "CMD=20403 id=gz mode=add name=Z image=",
                     "CMD=20404 id=gz mode=edit name=Z2 image=", "CMD=20405 groupID=gz",
                     "CMD=20409 e=1 u=admin", "CMD=20145 v0=1 v1=2 v2=3",
                     "CMD=20000 Lang=English OfflineEditorPrinthead=Head ReportLevel=1 PrinterHead=X",
                     "CMD=20103 id=0 mode=add n=Line1 ip=10.0.0.5 m=TVQ-A", "CMD=20105 id=0",
                     "CMD=20350 value=0", "CMD=20450 id=1 password=pw forceLogin=0 R=x"):
            with self.subTest(body):
                answer = c(body)
                self.assertNotIn(answer.get("Status"), ("Error:NotLoggedIn", "Error:UserPriorityIsTooLow"), body)
        # Refused or not, a parameters file command leaves no lock file either.
        c("CMD=20050 Name=line2.par")
        c("CMD=20050 Name=sub/x")
        self.assertEqual(lock_files(root), [])
        self.assertGreater(len(os.listdir(os.path.join(root, "tmp", "locks"))), 3)


if __name__ == "__main__":
    unittest.main()
