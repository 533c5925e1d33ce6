"""Users, login and the project road through Apache (the CGI program runs as the web
server's user): parallel changes of the users file and the lock, malformed files
left whole, and one user's way from the first group to the logout."""
import grp
import os
import signal
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from gatewayfixtures import put, set_lock
from loginfixtures import PASSWORD, level_users, read_lock
from projectfiles import png_info, xml_valid
from tvqgateway import GatewayTestCase

OK = {"Status": "OK"}
NOT_LOGGED_IN = {"Status": "Error:NotLoggedIn"}
SANITIZER_MARKS = ("Sanitizer", "runtime error:")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ApacheUsersTest(GatewayTestCase):
    users = staticmethod(level_users)

    def setUp(self):
        level_users(self.m.root)
        set_lock(self.m.root, "127.0.0.1\nu3\n3")
        self.users_file = os.path.join(self.m.root, "etc/var/Users.xml")
        self.groups_file = os.path.join(self.m.root, "etc/static/Groups.xml")

    def tearDown(self):
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)

    def test_parallel_adds_keep_every_user(self):
        bodies = [f"CMD=20400 id=p{i} mode=add login=par{i} passwd=pw{i} groups=g7 image=" for i in range(20)]
        with ThreadPoolExecutor(20) as pool:
            answers = list(pool.map(self.gw.command, bodies))
        self.assertEqual(answers, [OK] * 20)
        self.assertTrue(xml_valid(self.users_file))
        text = read(self.users_file).decode()
        for i in range(20):
            self.assertIn(f'login="par{i}"', text)

    def test_parallel_logins_leave_one_holder(self):
        for attempt in range(5):
            with self.subTest(attempt):
                set_lock(self.m.root, None)
                with ThreadPoolExecutor(2) as pool:
                    first = pool.submit(self.gw.command, f"CMD=20450 id=3 password={PASSWORD} forceLogin=0 R=x",
                                        "127.0.0.1")
                    second = pool.submit(self.gw.command, f"CMD=20450 id=5 password={PASSWORD} forceLogin=0 R=x",
                                         "127.0.0.2")
                    answers = [first.result(), second.result()]
                winners = [a for a in answers if a.get("Status") == "OK"]
                self.assertEqual(len(winners), 1, answers)
                winner = winners[0]
                loser = answers[1 - answers.index(winner)]
                self.assertIn(loser["Status"], ("Error:SomeoneLoggedIn", "Error:UserPriorityIsTooLow"))
                self.assertEqual(read_lock(self.m.root),
                                 f"{winner['LoggedUserIP']}\n{winner['LoggedUserName']}\n{winner['UserLevel']}"
                                 .encode())

    def test_malformed_files_stay_whole(self):
        bad_groups = b'<TVQ_EditorGroups><Group id="g3" priority="3"'
        put(self.groups_file, bad_groups.decode())
        users = read(self.users_file)
        for body in ("CMD=20403 id=gx mode=add name=X image=", "CMD=20405 groupID=g3"):
            with self.subTest(body):
                # No level is known from a groups file that does not parse: shut.
                self.assertEqual(self.gw.command(body), {"Status": "Error:UserPriorityIsTooLow"})
                self.assertEqual(read(self.groups_file), bad_groups)
                self.assertEqual(read(self.users_file), users)
        level_users(self.m.root)
        bad_users = b'<TVQ_EditorUsers><User id="3" login="u3"'
        put(self.users_file, bad_users.decode())
        for body in ("CMD=20400 id=9 mode=add login=n passwd=p groups=g3 image=",
                     "CMD=20406 id=3 login=u3 l=0 o=secret n=a n2=a image="):
            with self.subTest(body):
                # Without a readable users file nobody holds the lock.
                self.assertEqual(self.gw.command(body), NOT_LOGGED_IN)
                self.assertEqual(read(self.users_file), bad_users)


class ApacheRoadTest(GatewayTestCase):
    """From an empty users file to the logout, as the web UI goes."""

    def path(self, rel):
        return os.path.join(self.m.root, rel)

    def wait_for(self, *paths):
        deadline = time.monotonic() + 20
        while not all(os.path.exists(p) for p in paths):
            self.assertLess(time.monotonic(), deadline, paths)
            time.sleep(0.05)

    def quiet_backup(self, width):
        self.assertEqual(self.gw.command(f"CMD=2000 ProjectWidth={width}"),
                         {"Status": "OK", "ProjectWidth": width})
        self.m.send_signal(signal.SIGUSR2)
        self.wait_for(self.path("projects/Road2.prj.bkp"), self.path("projects/Road2.prv.bkp"))

    def test_road(self):
        c = self.gw.command
        self.assertEqual(c("CMD=20403 id=g1 mode=add name=Admins image="), OK)
        self.assertEqual(c("CMD=20400 id=1 mode=add login=admin passwd=pw groups=g1 image="), OK)
        self.assertEqual(c("CMD=1050"), NOT_LOGGED_IN)
        self.assertEqual(c("CMD=20450 id=1 password=pw forceLogin=0 RemoteAddr=10.9.9.9"),
                         {"Status": "OK", "LoggedUserName": "admin", "LoggedUserIP": "127.0.0.1",
                          "LoggedUserID": "1", "UserLevel": 0})
        self.assertEqual(c("CMD=1001 Directory= Filename=Road overwriteFile=0 ForceOpen=0 CreateProjectDir=0 "
                           "TemplatePath=Example%20label UserLevel=0"), OK)
        self.assertEqual(c("CMD=2000 ProjectWidth=150"), {"Status": "OK", "ProjectWidth": 150})
        self.assertEqual(c("CMD=1020 overwriteFile=0 Filename=Road2.prj"), OK)
        self.assertEqual(c("CMD=1050"), OK)
        self.assertFalse(os.path.exists(self.path("tmp/editor/tvq_editor-www_openedProject")))
        self.assertEqual(c("CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=0 ProjectPath=Road2.prj UserLevel=9"), OK)
        data = c("CMD=1100")
        self.assertEqual([(o["Id"], o["ObjectName"], o["w"]) for o in data["ObjectsList"]], [(0, "Text 1", 70)])
        info = c("CMD=20124 ProjectPath=/Road2.prj")
        self.assertEqual((info["Status"], info["PrintHeadName"]), ("OK", "TVQ-Electromagnetic-32"))
        self.assertRegex(info["ModificationTime"], r"^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d$")

        self.quiet_backup(160)
        self.assertEqual(c("CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=0 ProjectPath=Road2.prj UserLevel=0"),
                         {"Status": "Error:BackupExists"})
        self.assertEqual(c("CMD=20030 Project=Road2.prj Type=1 overwriteIfExists=0 NewRecoveryFilename=Recovered"),
                         {"ProjectToOpen": "Recovered.prj", "Status": "OK"})
        self.assertEqual(png_info(self.path("projects/Recovered.prv"))[:2], (160, 32))
        self.quiet_backup(170)
        self.assertEqual(c("CMD=20030 Project=Road2.prj Type=0 overwriteIfExists=0 NewRecoveryFilename="),
                         {"ProjectToOpen": "Road2.prj", "Status": "OK"})
        self.assertFalse(os.path.exists(self.path("projects/Road2.prj.bkp")))
        self.assertFalse(os.path.exists(self.path("projects/Road2.prv.bkp")))

        marker = self.path("tmp/editor/tvq_editor-www_openedProject")
        self.assertEqual(read(marker), b"Road2.prj")
        lock = self.path("tmp/tvq_editor.lock")
        held = read(lock)
        self.assertEqual(c("CMD=20451 UserLogin=admin LogoutDate=today ForceLogout=0"), OK)
        self.assertFalse(os.path.exists(lock))
        self.assertEqual(read(self.path("tmp/tvq_editor.backup")), held)

        for rel in ("etc/var/Users.xml", "etc/static/Groups.xml", "projects/Road.prj", "projects/Road2.prj",
                    "projects/Recovered.prj", "tmp/editor/Project.tmp"):
            self.assertTrue(xml_valid(self.path(rel)), rel)
        for rel in ("projects/Road.prv", "projects/Road2.prv", "projects/Recovered.prv"):
            self.assertEqual(png_info(self.path(rel))[0] > 0, True, rel)
        for rel in ("etc/var/Users.xml", "etc/static/Groups.xml", "tmp/tvq_editor.backup",
                    "tmp/editor/tvq_editor-www_openedProject"):
            st = os.stat(self.path(rel))
            self.assertEqual((oct(st.st_mode & 0o777), grp.getgrgid(st.st_gid).gr_name), ("0o660", "www-data"), rel)
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)


if __name__ == "__main__":
    unittest.main()
