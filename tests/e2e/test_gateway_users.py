"""Users and groups of the web gateway, run directly as the web server runs it: the
first group and user, the password hash, the strongest-group rule and the edge
cases of adding, editing, updating and deleting."""
import subprocess
import unittest

from gatewayfixtures import put, set_lock
from loginfixtures import PASSWORD, UsersCase, hashed, level_users, md5sum, printf_lock, read_lock

OK = [["Status", "OK"]]


class GatewayUsersTest(UsersCase):
    # ---- first group and user, the hash
    def test_first_group_and_user_and_the_hash(self):
        put(self.users_file, None)
        put(self.groups_file, None)
        set_lock(self.root, None)
        # Without a users file nobody may make the first ones; an empty one lets them in.
        self.assertEqual(self.run_cmd("CMD=20403 id=g1 mode=add name=Admins image="),
                         [["Status", "Error:NotLoggedIn"]])
        put(self.users_file, '<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers/>\n')
        self.assertEqual(self.run_cmd("CMD=20403 id=g1 mode=add name=Admins image="), OK)
        self.assertEqual(self.run_cmd("CMD=20400 id=1 mode=add login=anna passwd=secret groups=g1 image="), OK)
        self.assertEqual(self.groups(), {"g1": {"id": "g1", "image": "nobody.png", "name": "Admins",
                                                "priority": "0"}})
        anna = self.users()["1"]
        self.assertEqual(anna.attrib, {"id": "1", "login": "anna", "image": "nobody.png",
                                       "passwd": md5sum("g1_secret")})
        self.assertEqual([g.get("id") for g in anna], ["g1"])
        # Now that a user exists, administration needs the lock.
        self.assertEqual(self.run_cmd("CMD=20400 id=2 mode=add login=bob passwd=x groups= image="),
                         [["Status", "Error:NotLoggedIn"]])
        self.assertEqual(self.login(1, "secret"),
                         [["Status", "OK"], ["LoggedUserName", "anna"], ["LoggedUserIP", "127.0.0.1"],
                          ["LoggedUserID", "1"], ["UserLevel", 0]])
        self.assertEqual(read_lock(self.root), printf_lock("127.0.0.1", "anna", 0))
        # A user of level 1000 hashes "_" and the password.
        self.assertEqual(self.run_cmd("CMD=20400 id=2 mode=add login=bob passwd=secret groups=nogroup image=b.png"),
                         OK)
        self.assertEqual(self.users()["2"].get("passwd"), md5sum("_secret"))
        self.assertEqual(self.users()["2"].get("image"), "b.png")

    def test_user_and_group_edge_cases(self):
        cases = [
            # name, body, answer, check of the files after
            ("edit keeping the name", ["CMD=20404 id=g5 mode=edit name=Level%205 image=x.png"],
             [["Status", "groupAlreadyExists"]], lambda: self.assertEqual(self.groups()["g5"]["image"], "nobody.png")),
            ("edit of an unknown group", ["CMD=20404 id=nope mode=edit name=New image="], OK,
             lambda: self.assertNotIn("New", [g["name"] for g in self.groups().values()])),
            ("empty groups value", ["CMD=20400 id=9 mode=add login=nine passwd=pw groups= image="], OK,
             lambda: self.assertEqual([g.attrib for g in self.users()["9"]], [{"id": ""}])),
            ("login taken on add", ["CMD=20400 id=9 mode=add login=u5 passwd=pw groups=g3 image="],
             [["Status", "LoginAlreadyExists"]], lambda: self.assertNotIn("9", self.users())),
            ("login taken on edit", ["CMD=20401 id=7 mode=edit login=u5 passwd= groups=g3 image="],
             [["Status", "LoginAlreadyExists"]], lambda: self.assertEqual(self.users()["7"].get("login"), "u7")),
            ("edit of an unknown user", ["CMD=20401 id=99 mode=edit login=x passwd= groups=g3 image="],
             [["Status", "NotFound"]], lambda: self.assertNotIn("99", self.users())),
            ("edit keeps the hash without a password",
             ["CMD=20401 id=7 mode=edit login=u7b passwd= groups=g3,g7 image="], OK,
             lambda: self.assertEqual((self.users()["7"].get("passwd"), [g.get("id") for g in self.users()["7"]],
                                       self.users()["7"].get("image")), (hashed("g7"), ["g3", "g7"], "nobody.png"))),
            ("edit with a password hashes the strongest group",
             ["CMD=20401 id=7 mode=edit login=u7 passwd=new groups=g7,g3 image="], OK,
             lambda: self.assertEqual(self.users()["7"].get("passwd"), md5sum("g3_new"))),
            ("update with a wrong old password",
             ["CMD=20406 id=5 login=u5 UserLevel=0 oldPasswd=wrong newPasswd=a newPasswd2=a image=i.png"],
             [["Status", "BadPassword"]], lambda: self.assertEqual(self.users()["5"].get("image"), "nobody.png")),
            ("update with two different new passwords",
             ["CMD=20406 id=5 login=u5 UserLevel=0 oldPasswd=secret newPasswd=a newPasswd2=b image=i.png"],
             [["Status", "BadPassword"]], lambda: self.assertEqual(self.users()["5"].get("passwd"), hashed("g5"))),
            ("update to another's login",
             ["CMD=20406 id=5 login=u3 UserLevel=0 oldPasswd=secret newPasswd= newPasswd2= image="],
             [["Status", "LoginAlreadyExists"]], lambda: self.assertEqual(self.users()["5"].get("login"), "u5")),
            ("update of an unknown user",
             ["CMD=20406 id=99 login=x UserLevel=0 oldPasswd= newPasswd= newPasswd2= image="],
             [["Status", "NotFound"]], None),
            ("update with a new password",
             ["CMD=20406 id=5 login=u5x UserLevel=0 oldPasswd=secret newPasswd=n2 newPasswd2=n2 image=i.png"], OK,
             lambda: self.assertEqual((self.users()["5"].get("login"), self.users()["5"].get("passwd"),
                                       self.users()["5"].get("image")), ("u5x", md5sum("g5_n2"), "i.png"))),
            ("update keeping the password",
             ["CMD=20406 id=5 login=u5 UserLevel=0 oldPasswd=secret newPasswd= newPasswd2= image="], OK,
             lambda: self.assertEqual(self.users()["5"].get("passwd"), hashed("g5"))),
            ("delete a user", ["CMD=20402 userID=7"], OK, lambda: self.assertNotIn("7", self.users())),
            ("delete a group",
             ["CMD=20401 id=7 mode=edit login=u7 passwd= groups=g5,g7 image=", "CMD=20405 groupID=g5"], OK,
             lambda: self.assertEqual(([g.get("id") for g in self.users()["5"]],
                                       [g.get("id") for g in self.users()["7"]], "g5" in self.groups()),
                                      ([], ["g7"], False))),
        ]
        for name, bodies, answer, check in cases:
            with self.subTest(name):
                level_users(self.root)
                for body in bodies:
                    got = self.run_cmd(body)
                self.assertEqual(got, answer)
                if check:
                    check()
                self.assertEqual(subprocess.run(["xmllint", "--noout", self.users_file, self.groups_file])
                                 .returncode, 0)

    def test_group_priorities_and_the_strongest_group(self):
        put(self.groups_file, '<TVQ_EditorGroups><Group id="a" name="A" priority="0"/>'
                              '<Group id="b" name="B" priority="1"/><Group id="c" name="C"/></TVQ_EditorGroups>')
        self.assertEqual(self.run_cmd("CMD=20403 id=n mode=add name=N image=n.png"), OK)
        self.assertEqual({k: v.get("priority") for k, v in self.groups().items()},
                         {"a": "1", "b": "2", "c": "1", "n": "0"})
        self.assertEqual(self.run_cmd("CMD=20403 id=n2 mode=add name=A image="), [["Status", "groupAlreadyExists"]])

        # Only a group of priority 1000 or more: level 1000, the hash of "_" and the password.
        put(self.groups_file, '<TVQ_EditorGroups><Group id="gk" name="K" priority="1000"/>'
                              '<Group id="gm" name="M" priority="4000"/></TVQ_EditorGroups>')
        self.assertEqual(self.run_cmd("CMD=20400 id=8 mode=add login=k passwd=pw groups=gk,gm image="), OK)
        self.assertEqual(self.users()["8"].get("passwd"), md5sum("_pw"))

        # A strongest group at 999 drops to 1000 when a group is added: it no longer counts.
        put(self.groups_file, '<TVQ_EditorGroups><Group id="g999" name="Low" priority="999"/></TVQ_EditorGroups>')
        put(self.users_file, f'<TVQ_EditorUsers><User id="1" login="low" passwd="{hashed("g999")}">'
                             '<Group id="g999"/></User></TVQ_EditorUsers>')
        set_lock(self.root, None)
        self.assertEqual(self.login(1)[0], ["Status", "OK"])
        set_lock(self.root, None)
        self.assertEqual(self.run_cmd("CMD=20403 id=g0 mode=add name=New image="), [["Status", "Error:NotLoggedIn"]])
        set_lock(self.root, "127.0.0.1\nlow\n999")
        self.assertEqual(self.run_cmd("CMD=20403 id=g0 mode=add name=New image="), OK)
        set_lock(self.root, None)
        self.assertEqual(self.login(1), [["Status", "Error:Bad data"]])
        self.assertEqual(self.login(1, "")[0], ["Status", "Error:Bad data"])
        # The hash of "_" and the password now matches: level 1000.
        put(self.users_file, f'<TVQ_EditorUsers><User id="1" login="low" passwd="{md5sum("_" + PASSWORD)}">'
                             '<Group id="g999"/></User></TVQ_EditorUsers>')
        self.assertEqual(self.login(1)[4], ["UserLevel", 1000])

    def test_user_information(self):
        put(self.users_file, '<TVQ_EditorUsers><User id="1" login="a" LastLogin="yesterday">'
                             '<Group id="g7"/><Group id="gone"/><Group id="g3"/></User></TVQ_EditorUsers>')
        self.assertEqual(self.run_cmd("CMD=20408 userID=1"),
                         [["Status", "OK"], ["LastLogin", "yesterday"], ["1", ["Level 7", "", "Level 3"]]])
        self.assertEqual(self.run_cmd("CMD=20408 userID=2"), [["Status", "OK"], ["LastLogin", ""], ["1", []]])


if __name__ == "__main__":
    unittest.main()
