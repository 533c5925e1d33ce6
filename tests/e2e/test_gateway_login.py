"""The login of the web gateway, run directly as the web server runs it: the lock
against the caller's address and level, the forced login, the logout's backup and
its restore."""
import itertools
import os
import shutil
import unittest

from gatewayfixtures import put, set_lock
from loginfixtures import UsersCase, printf_lock, read_lock

OK = [["Status", "OK"]]


class GatewayLoginTest(UsersCase):
    # ---- the login
    def test_login_table(self):
        locks = [
            ("none", None),
            ("own", "{caller}\nu5\n5"),
            ("own, taken at a stronger level", "{caller}\nu5\n3"),
            ("own login from another address, stored stronger", "127.0.0.9\nu5\n3"),
            ("own address without login", "{caller}\n"),
            ("another holder, weaker", "127.0.0.9\nu7\n7"),
            ("another holder, equal", "127.0.0.9\nother\n5"),
            ("another holder, stronger", "127.0.0.9\nu3\n3"),
            ("another holder, stronger, stored weaker", "127.0.0.9\nu3\n9"),
            ("another holder, weaker, stored stronger", "127.0.0.9\nu7\n0"),
            ("another holder of level 0", "127.0.0.9\nadmin\n0"),
            ("another holder without a level", "127.0.0.9\nadmin"),
        ]
        for (name, lock), force, caller in itertools.product(locks, (0, 1), ("127.0.0.1", "127.0.0.2")):
            with self.subTest(f"{name}, force {force}, from {caller}"):
                text = lock.format(caller=caller) if lock is not None else None
                set_lock(self.root, text)
                before = read_lock(self.root)
                answer = self.login(5, force=force, address=caller)
                # The model.
                lines = (text or "").split("\n")
                addr, login = (lines + ["", ""])[:2]
                # A lock in its own form held by another user stands for that user's
                # level in the files now, whatever level it stored.
                well_formed = len(lines) == 3 and lines[2] != "" and login != ""
                holder_level = {"u3": 3, "u7": 7}.get(login) if well_formed else None
                other = (addr and addr != caller) or (login and login != "u5")
                own = login == "u5" and addr == caller
                if holder_level is not None and 5 > holder_level:
                    expected, after = [["Status", "Error:UserPriorityIsTooLow"], ["LoggedUserName", login]], before
                elif other and force == 0:
                    expected = [["Status", "Error:SomeoneLoggedIn"], ["LoggedUserName", login], ["LoggedUserIP", addr]]
                    after = before
                elif own or (not addr and not login) or force == 1:
                    expected = [["Status", "OK"], ["LoggedUserName", "u5"], ["LoggedUserIP", caller],
                                ["LoggedUserID", "5"], ["UserLevel", 5]]
                    after = printf_lock(caller, "u5", 5)
                else:
                    expected, after = [], before
                self.assertEqual(answer, expected)
                self.assertEqual(read_lock(self.root), after)

    def test_login_refusals(self):
        set_lock(self.root, None)
        self.assertEqual(self.login(42), [["Status", "NotFound"]])
        self.assertEqual(self.login(5, "wrong"), [["Status", "Error:Bad data"]])
        put(self.users_file, "<TVQ_EditorUsers><User id=")
        self.assertEqual(self.login(5), [["Status", "NotFound"]])
        self.assertIsNone(read_lock(self.root))

    def test_login_needs_its_lock_written(self):
        set_lock(self.root, None)
        # A folder where the lock's own lock file belongs: no flock, so no login.
        guard = os.path.join(self.root, "tmp", "locks", "tmp%2Ftvq_editor.lock.lock")
        os.makedirs(guard)
        try:
            self.assertEqual(self.login(5), [["Status", "Error"]])
            self.assertIsNone(read_lock(self.root))
        finally:
            os.rmdir(guard)
        # A lock that cannot be written (a folder in its place) is no success either.
        os.makedirs(os.path.join(self.root, "tmp", "tvq_editor.lock", "x"))
        try:
            self.assertEqual(self.login(5), [["Status", "Error"]])
        finally:
            os.rmdir(os.path.join(self.root, "tmp", "tvq_editor.lock", "x"))
            os.rmdir(os.path.join(self.root, "tmp", "tvq_editor.lock"))
        self.assertEqual(self.login(5)[0], ["Status", "OK"])

    def test_own_login_again_after_a_group_add(self):
        set_lock(self.root, None)
        self.assertEqual(self.login(3)[0], ["Status", "OK"])
        # A new group of priority 0 moves every other group down: u3 is now level 4.
        self.assertEqual(self.run_cmd("CMD=20403 id=gnew mode=add name=New image="), OK)
        for force in (0, 1):
            with self.subTest(force=force):
                self.assertEqual(self.login(3, force=force),
                                 [["Status", "OK"], ["LoggedUserName", "u3"], ["LoggedUserIP", "127.0.0.1"],
                                  ["LoggedUserID", "3"], ["UserLevel", 4]])
                self.assertEqual(read_lock(self.root), printf_lock("127.0.0.1", "u3", 4))
        # From another address the same login is another holder's lock, of the same
        # level whatever level the lock stored: taken only when forced.
        set_lock(self.root, "127.0.0.1\nu3\n3")
        self.assertEqual(self.login(3, address="127.0.0.2"),
                         [["Status", "Error:SomeoneLoggedIn"], ["LoggedUserName", "u3"],
                          ["LoggedUserIP", "127.0.0.1"]])
        self.assertEqual(self.login(3, force=1, address="127.0.0.2")[0], ["Status", "OK"])
        self.assertEqual(read_lock(self.root), printf_lock("127.0.0.2", "u3", 4))

    def test_logout_without_a_usable_lock_folder(self):
        """20451 whose lock cannot be taken (a file, then a link, where the lock folder
        belongs) answers Error: the login lock stays as it was and no backup is made."""
        owner = printf_lock("127.0.0.1", "u5", 5)
        set_lock(self.root, owner.decode())
        locks = os.path.join(self.root, "tmp", "locks")
        elsewhere = os.path.join(self.root, "tmp", "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        shutil.rmtree(locks, ignore_errors=True)
        try:
            for how in ("file", "link"):
                with self.subTest(how):
                    if how == "file":
                        put(locks, "not a folder")
                    else:
                        os.remove(locks)
                        os.symlink(elsewhere, locks)
                    self.assertEqual(self.run_cmd("CMD=20451 UserLogin=u5 LogoutDate=now ForceLogout=0"),
                                     [["Status", "Error"]])
                    self.assertEqual((read_lock(self.root), os.path.exists(self.backup)), (owner, False))
                    self.assertEqual(os.listdir(elsewhere), [])
        finally:
            if os.path.lexists(locks):
                os.remove(locks)
            shutil.rmtree(elsewhere, ignore_errors=True)
        # With the folder usable again, the same logout is done.
        self.assertEqual(self.run_cmd("CMD=20451 UserLogin=u5 LogoutDate=now ForceLogout=0"), OK)
        self.assertIsNone(read_lock(self.root))

    def test_logout_and_restore_from_both_addresses(self):
        owner = printf_lock("127.0.0.1", "u5", 5)
        set_lock(self.root, owner.decode())
        with open(self.log_file, "ab"):
            pass
        log_size = os.path.getsize(self.log_file)

        # Another address neither removes the lock nor keeps it as a backup.
        self.assertEqual(self.run_cmd("CMD=20451 UserLogin=u5 LogoutDate=now ForceLogout=0", "127.0.0.2"), OK)
        self.assertEqual((read_lock(self.root), os.path.exists(self.backup)), (owner, False))
        # A forced logout leaves the lock.
        self.assertEqual(self.run_cmd("CMD=20451 UserLogin=u5 LogoutDate=now ForceLogout=1"), OK)
        self.assertEqual((read_lock(self.root), os.path.exists(self.backup)), (owner, False))
        # The holder's logout keeps the lock as the backup.
        self.assertEqual(self.run_cmd("CMD=20451 UserLogin=u%0D%0A5 LogoutDate=1.2.%0A2026 ForceLogout=0"), OK)
        self.assertIsNone(read_lock(self.root))
        with open(self.backup, "rb") as f:
            self.assertEqual(f.read(), owner)
        with open(self.log_file, "rb") as f:
            f.seek(log_size)
            self.assertEqual(f.read(), b"----------- User u5 logged out at now ------------\n" * 2 +
                             b"----------- User u??5 logged out at 1.2.?2026 ------------\n")

        status_ok = [["isEditFromLCD", 0], ["Status", "OK"]]
        # Another address can neither restore nor delete the backup.
        self.assertEqual(self.run_cmd("CMD=20460 UserLogin=x UserIP=127.0.0.1 third=KRAGU", "127.0.0.2"), status_ok)
        self.assertEqual(self.run_cmd("CMD=20460 UserLogin=x UserIP=127.0.0.1", "127.0.0.2"), status_ok)
        self.assertEqual((read_lock(self.root), os.path.exists(self.backup)), (None, True))
        # The owner restores it.
        self.assertEqual(self.run_cmd("CMD=20460 UserLogin=u5 UserIP=0 third=KRAGU"), status_ok)
        self.assertEqual((read_lock(self.root), os.path.exists(self.backup)), (owner, False))
        self.assertEqual(self.run_cmd("CMD=20460 UserLogin=u5 UserIP=0", "127.0.0.2"), [["Status", "Logout"]])

        # A restore never replaces another caller's lock; a plain check deletes the own backup.
        put(self.backup, owner.decode())
        set_lock(self.root, "127.0.0.2\nu7\n7")
        self.assertEqual(self.run_cmd("CMD=20460 UserLogin=u5 UserIP=0 third=KRAGU"), [["Status", "Logout"]])
        self.assertEqual((read_lock(self.root), os.path.exists(self.backup)), (b"127.0.0.2\nu7\n7", True))
        self.assertEqual(self.run_cmd("CMD=20460 UserLogin=u7 UserIP=0", "127.0.0.2"), status_ok)
        self.assertTrue(os.path.exists(self.backup))
        self.assertEqual(self.run_cmd("CMD=20460 UserLogin=u5 UserIP=0"), [["Status", "Logout"]])
        self.assertFalse(os.path.exists(self.backup))

        # Without a lock: OK; with the short-info file: edited from the printer's screen flag.
        set_lock(self.root, None)
        put(os.path.join(self.m.workdir, "Project.tmp"), "<TVQ_PrinterProject/>")
        self.assertEqual(self.run_cmd("CMD=20460 UserLogin= UserIP="), [["isEditFromLCD", 1], ["Status", "OK"]])
        put(os.path.join(self.m.workdir, "Project.tmp"), None)


if __name__ == "__main__":
    unittest.main()
