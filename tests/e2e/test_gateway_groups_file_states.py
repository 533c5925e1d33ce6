"""User administration with a groups file that is missing, empty, torn, of another
root, rewritten in place or replaced by rename: no level is known from it, so what
the strongest level opens is shut (nothing written, no password hash without its
group); with a good file the strongest user's adds and edits work as before."""
import itertools
import os
import threading
import time
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from gatewayfixtures import put, set_lock
from loginfixtures import PASSWORD, md5sum
from rightsfixtures import TOO_LOW, RightsCase, groups_text, leftovers, read_bytes, replace_by_rename


GOOD = groups_text()
TORN = GOOD[:len(GOOD) // 2]
# Every command reserved to the strongest level, on the strongest user (id 1, top)
# or its group; 20406 changes top's password (another's account for the weak user).
COMMANDS = [
    "CMD=20400 id=90 mode=add login=sneak passwd=pw groups=gT image=",
    "CMD=20401 id=1 mode=edit login=top passwd=pw groups=gT image=",
    "CMD=20402 userID=1",
    "CMD=20403 id=gX mode=add name=X image=",
    "CMD=20404 id=gT mode=edit name=Renamed image=",
    "CMD=20405 groupID=gT",
    f"CMD=20406 id=1 login=top UserLevel=0 oldPasswd={PASSWORD} newPasswd=pw newPasswd2=pw image=",
]
# The ones that store a password hash.
HASHING = [c for c in COMMANDS if c.startswith(("CMD=20400", "CMD=20401", "CMD=20406"))]


class GroupsFileStatesTest(RightsCase):
    def test_bad_groups_file_table(self):
        """Missing, empty, torn or of another root: the weak user's every command and
        the strongest user's hashing ones are refused, and nothing is written."""
        static = {"missing": None, "empty": "", "torn": TORN, "another root": "<Groups/>"}
        for (state, text), (who, address, commands) in itertools.product(
                static.items(), (("weak", "127.0.0.5", COMMANDS), ("top", "127.0.0.1", HASHING))):
            for body in commands:
                with self.subTest(state=state, who=who, cmd=body[:9]):
                    self.setUp()
                    put(self.groups_file, text)
                    set_lock(self.root, f"{address}\n{who}\n0")
                    users_before = read_bytes(self.users_file)
                    answer = self.run_cmd(body, address)
                    if who == "top" and body.startswith("CMD=20406"):
                        # Its own account: open to it, but no hash without its group.
                        self.assertEqual(answer, [["Status", "Error"]])
                    else:
                        self.assertEqual(answer, [TOO_LOW])
                    self.assertEqual(read_bytes(self.users_file), users_before)
                    self.assertEqual(os.path.exists(self.groups_file), text is not None)
                    if text is not None:
                        self.assertEqual(read_bytes(self.groups_file), text.encode())
                    self.assertEqual(leftovers(self.root), [])

    def test_groups_file_changing_while_the_weak_user_sends_commands(self):
        """A groups file rewritten in place (truncate, then write) or replaced by
        rename (now whole, now empty, now torn) while the weak user sends every
        command, four at once: each refused, nothing written."""
        good = GOOD

        def in_place(stop):
            while not stop.is_set():
                with open(self.groups_file, "r+") as f:
                    f.truncate(0)
                    f.flush()
                    f.write(good[:len(good) // 3])
                    f.flush()
                    time.sleep(0.001)
                    f.write(good[len(good) // 3:])
                time.sleep(0.001)

        def by_rename(stop):
            for text in itertools.cycle((good, "", TORN)):
                if stop.is_set():
                    return
                replace_by_rename(self.groups_file, text)
                time.sleep(0.001)

        for name, writer in (("rewritten in place", in_place), ("replaced by rename", by_rename)):
            with self.subTest(state=name):
                self.setUp()
                set_lock(self.root, "127.0.0.5\nweak\n2")
                users_before = read_bytes(self.users_file)
                inode = os.stat(self.groups_file).st_ino
                stop = threading.Event()
                t = threading.Thread(target=writer, args=(stop,))
                t.start()
                try:
                    with ThreadPoolExecutor(max_workers=4) as pool:
                        answers = list(pool.map(lambda b: (b, self.run_cmd(b, "127.0.0.5")), COMMANDS * 6))
                finally:
                    stop.set()
                    t.join()
                for body, answer in answers:
                    self.assertEqual(answer, [TOO_LOW], body)
                self.assertEqual(read_bytes(self.users_file), users_before)
                if writer is in_place:
                    # Never replaced by the gateway: still the writer's own file.
                    self.assertEqual(os.stat(self.groups_file).st_ino, inode)
                    self.assertEqual(read_bytes(self.groups_file), good.encode())
                self.assertEqual(leftovers(self.root, locks=False), [])

    def test_good_groups_file_and_the_first_user(self):
        # With a good file the strongest user's 20400 and 20401 work as before.
        set_lock(self.root, "127.0.0.1\ntop\n0")
        self.assertEqual(self.run_cmd("CMD=20400 id=90 mode=add login=new passwd=pw groups=gA,gT image=",
                                      "127.0.0.1"), [["Status", "OK"]])
        self.assertEqual(self.run_cmd("CMD=20401 id=3 mode=edit login=admin passwd=pw2 groups=gA image=",
                                      "127.0.0.1"), [["Status", "OK"]])
        users = {u.get("id"): u for u in ET.parse(self.users_file).getroot()}
        self.assertEqual(users["90"].get("passwd"), md5sum("gT_pw"))
        self.assertEqual(users["3"].get("passwd"), md5sum("gA_pw2"))
        self.assertEqual(read_bytes(self.groups_file), GOOD.encode())
        # While no user exists and the groups file is missing, a first user gets no
        # password hash: there is no group to key it on.
        put(self.users_file, '<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers/>\n')
        put(self.groups_file, None)
        set_lock(self.root, None)
        self.assertEqual(self.run_cmd("CMD=20400 id=1 mode=add login=first passwd=pw groups=g1 image=",
                                      "127.0.0.1"), [["Status", "Error"]])
        self.assertEqual(read_bytes(self.users_file),
                         b'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers/>\n')
        self.assertEqual(leftovers(self.root, locks=False), [])


if __name__ == "__main__":
    unittest.main()
