"""Rights from the users and groups files as they are at the moment of the command,
run directly as the web server runs the gateway (REMOTE_ADDR gives the address):
forced logins racing group adds and renumbered groups (the lock never goes to a
weaker user, an equal one is never refused for a stale level); a groups file that
is missing, empty, torn or being rewritten shuts user administration and stores no
password hash; hand edits by rename racing the web's user adds are never lost."""
import itertools
import os
import random
import threading
import time
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from gatewayfixtures import put, set_lock
from loginfixtures import PASSWORD, hashed, md5sum, printf_lock, read_lock, run_as
from tvqmanager import Manager

# Base priorities: top and top2 the strongest, admin and admin2 next, weak last.
GROUPS = {"gT": 0, "gT2": 0, "gA": 1, "gA2": 1, "gW": 2}
USERS = {"top": ("1", "gT"), "top2": ("2", "gT2"), "admin": ("3", "gA"), "admin2": ("4", "gA2"),
         "weak": ("5", "gW")}
BASE = {login: GROUPS[group] for login, (_, group) in USERS.items()}
TOO_LOW = ["Status", "Error:UserPriorityIsTooLow"]


def users_text():
    users = "".join(f'  <User id="{uid}" login="{login}" image="nobody.png" passwd="{hashed(group)}">'
                    f'<Group id="{group}"/></User>\n' for login, (uid, group) in USERS.items())
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers>\n{users}</TVQ_EditorUsers>\n'


def groups_text(shift=0):
    groups = "".join(f'  <Group id="{gid}" image="nobody.png" name="Name {gid}" priority="{p + shift}"/>\n'
                     for gid, p in GROUPS.items())
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorGroups>\n{groups}</TVQ_EditorGroups>\n'


def replace_by_rename(path, text):
    """A hand edit as an editor saves: a new file renamed over the old one."""
    tmp = path + ".hand"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def lock_files(root):
    """The lock files of the users and groups files."""
    locks = os.path.join(root, "tmp", "locks")
    return [n for n in os.listdir(locks) if "Users.xml" in n or "Groups.xml" in n] if os.path.isdir(locks) else []


def leftovers(root, locks=True):
    """Files beside the users and groups files but the test's own hand edits, and
    (with `locks`) their lock files: a refused command leaves none."""
    found = []
    for folder in ("etc/var", "etc/static"):
        found += [n for n in os.listdir(os.path.join(root, folder))
                  if n not in ("Users.xml", "Groups.xml") and not n.endswith(".hand")]
    return found + (lock_files(root) if locks else [])


class UserRightsRaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager()  # a data root; the manager itself is not needed
        cls.root = cls.m.root
        cls.users_file = os.path.join(cls.root, "etc/var/Users.xml")
        cls.groups_file = os.path.join(cls.root, "etc/static/Groups.xml")

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    def setUp(self):
        put(self.users_file, users_text())
        put(self.groups_file, groups_text())
        set_lock(self.root, None)
        # Lock files stay after a write; each case starts without them.
        for name in lock_files(self.root):
            os.remove(os.path.join(self.root, "tmp", "locks", name))

    def run_cmd(self, body, address):
        return run_as(self.m, body, address, leaks=False)

    def login(self, login, address, force=0):
        return self.run_cmd(f"CMD=20450 id={USERS[login][0]} password={PASSWORD} forceLogin={force} "
                            "RemoteAddr=1.2.3.4", address)

    def levels_now(self):
        """Each user's level in the files as they are."""
        prio = {g.get("id"): int(g.get("priority")) for g in ET.parse(self.groups_file).getroot()}
        return {login: prio[group] for login, (_, group) in USERS.items()}

    # ---- the login lock
    def test_equal_user_after_a_group_add(self):
        self.assertEqual(self.login("top", "127.0.0.1")[0], ["Status", "OK"])
        self.assertEqual(self.run_cmd("CMD=20403 id=gN mode=add name=New image=", "127.0.0.1"),
                         [["Status", "OK"]])
        # top is now level 1 and its lock says 0; top2 is level 1 too.
        self.assertEqual(self.login("top2", "127.0.0.2"),
                         [["Status", "Error:SomeoneLoggedIn"], ["LoggedUserName", "top"],
                          ["LoggedUserIP", "127.0.0.1"]])
        self.assertEqual(self.login("top2", "127.0.0.2", force=1),
                         [["Status", "OK"], ["LoggedUserName", "top2"], ["LoggedUserIP", "127.0.0.2"],
                          ["LoggedUserID", "2"], ["UserLevel", 1]])
        # The weaker admin (level 2) is refused whatever either lock stored.
        set_lock(self.root, "127.0.0.2\ntop2\n9")
        self.assertEqual(self.login("admin", "127.0.0.3", force=1), [TOO_LOW, ["LoggedUserName", "top2"]])
        self.assertEqual(read_lock(self.root), b"127.0.0.2\ntop2\n9")

    def test_login_lock_race_table(self):
        """100 rounds: a holder logs in, then sends group adds while every other user
        forces a login from an address of its own and groups are renumbered by hand;
        holders and start delays vary by round."""
        rng = random.Random(62)
        roles = list(USERS)
        table = {}
        for rnd in range(100):
            holder = roles[rnd % len(roles)]
            others = [u for u in roles if u != holder]
            net = rnd % 3 + 1  # the addresses change between rounds
            address = {u: f"127.{net}.0.{i + 1}" for i, u in enumerate(roles)}
            self.setUp()
            with self.subTest(round=rnd, holder=holder):
                self.assertEqual(self.login(holder, address[holder])[0], ["Status", "OK"])
                delays = {u: rng.uniform(0, 0.03) for u in others}

                def force(u):
                    time.sleep(delays[u])
                    return u, self.login(u, address[u], force=1)

                def add_group(k):
                    time.sleep(rng.uniform(0, 0.02))
                    return self.run_cmd(f"CMD=20403 id=n{rnd}_{k} mode=add name=N{rnd}_{k} image=",
                                        address[holder])

                def renumber():
                    time.sleep(rng.uniform(0, 0.03))
                    tree = ET.parse(self.groups_file)
                    for g in tree.getroot():
                        g.set("priority", str(int(g.get("priority")) + 1))
                    replace_by_rename(self.groups_file, ET.tostring(tree.getroot(), encoding="unicode"))

                with ThreadPoolExecutor(max_workers=8) as pool:
                    logins = [pool.submit(force, u) for u in others]
                    adds = [pool.submit(add_group, k) for k in range(2)]
                    hand = pool.submit(renumber)
                    answers = dict(f.result() for f in logins)
                    added = [f.result() for f in adds]
                    hand.result()

                won = [u for u, a in answers.items() if a[0] == ["Status", "OK"]]
                refused = [u for u, a in answers.items() if a[0] == TOO_LOW]
                self.assertEqual(sorted(won + refused), sorted(others), answers)
                # The lock never goes to a weaker user than the one that held it.
                for u in won:
                    self.assertLessEqual(BASE[u], BASE[holder], (u, answers))
                # A refusal stands for a holder that was stronger: the first holder or a
                # user who took the lock; an equal one is never refused.
                strongest_holder = min(BASE[u] for u in won + [holder])
                for u in refused:
                    self.assertLess(strongest_holder, BASE[u], (u, answers))
                # The lock ends with the strongest who held it, at its level in the files now.
                lock = read_lock(self.root).decode().split("\n")
                self.assertIn(lock[1], won + [holder])
                self.assertEqual(BASE[lock[1]], strongest_holder)
                # Group adds pass for a holder of the strongest level only, while it holds.
                for a in added:
                    self.assertIn(a[0][1], ("OK", "Error:NotLoggedIn") if BASE[holder] == 0 else
                                  ("Error:UserPriorityIsTooLow", "Error:NotLoggedIn"), answers)
                table[(holder, "won")] = table.get((holder, "won"), 0) + len(won)
                table[(holder, "refused")] = table.get((holder, "refused"), 0) + len(refused)
        # Every holder met both outcomes it can meet: stronger callers win, weaker are refused.
        self.assertEqual(table[("weak", "refused")], 0)
        self.assertEqual(table[("top", "won")], 20)  # top2 ties with top every round
        self.assertEqual(table[("top", "refused")], 60)
        self.assertEqual(leftovers(self.root, locks=False), [])

    # ---- the groups file
    def test_groups_file_states_against_the_strongest_commands(self):
        good = groups_text()
        torn = good[:len(good) // 2]
        weak_cmds = [
            "CMD=20400 id=90 mode=add login=sneak passwd=pw groups=gT image=",
            "CMD=20401 id=1 mode=edit login=top passwd=pw groups=gT image=",
            "CMD=20402 userID=1",
            "CMD=20403 id=gX mode=add name=X image=",
            "CMD=20404 id=gT mode=edit name=Renamed image=",
            "CMD=20405 groupID=gT",
            f"CMD=20406 id=1 login=top UserLevel=0 oldPasswd={PASSWORD} newPasswd=pw newPasswd2=pw image=",
        ]
        static = {"missing": None, "empty": "", "torn": torn, "another root": "<Groups/>"}
        for (state, text), (who, address) in itertools.product(
                static.items(), (("weak", "127.0.0.5"), ("top", "127.0.0.1"))):
            for body in weak_cmds:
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

        # A groups file rewritten in place (truncate, then write) or replaced by rename
        # (now whole, now empty, now torn) while the weak user sends every command.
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
            for text in itertools.cycle((good, "", torn)):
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
                        answers = list(pool.map(lambda b: (b, self.run_cmd(b, "127.0.0.5")), weak_cmds * 10))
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

        # With a good file the strongest user's 20400 and 20401 work as before.
        self.setUp()
        set_lock(self.root, "127.0.0.1\ntop\n0")
        self.assertEqual(self.run_cmd("CMD=20400 id=90 mode=add login=new passwd=pw groups=gA,gT image=",
                                      "127.0.0.1"), [["Status", "OK"]])
        self.assertEqual(self.run_cmd("CMD=20401 id=3 mode=edit login=admin passwd=pw2 groups=gA image=",
                                      "127.0.0.1"), [["Status", "OK"]])
        users = {u.get("id"): u for u in ET.parse(self.users_file).getroot()}
        self.assertEqual(users["90"].get("passwd"), md5sum("gT_pw"))
        self.assertEqual(users["3"].get("passwd"), md5sum("gA_pw2"))
        self.assertEqual(read_bytes(self.groups_file), good.encode())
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

    # ---- hand edits of the users file
    def test_hand_edits_by_rename_racing_web_user_adds(self):
        """Each round: web adds (1 or 4 at once) while users are added by hand every
        few ms, each hand edit a new file renamed over Users.xml."""
        rng = random.Random(5)
        for rnd, (workers, pause) in enumerate(((1, (0.002, 0.01)), (4, (0.002, 0.01)), (4, (0.01, 0.04)))):
            with self.subTest(workers=workers, pause=pause):
                self.setUp()
                set_lock(self.root, "127.0.0.1\ntop\n0")
                done = threading.Event()
                hand_ids = []

                def hand():
                    k = 0
                    while not done.is_set():
                        time.sleep(rng.uniform(*pause))
                        tree = ET.parse(self.users_file)
                        ET.SubElement(tree.getroot(), "User",
                                      {"id": f"h{rnd}_{k}", "login": f"hand{rnd}_{k}", "image": "nobody.png"})
                        replace_by_rename(self.users_file, ET.tostring(tree.getroot(), encoding="unicode"))
                        hand_ids.append(f"h{rnd}_{k}")
                        k += 1

                t = threading.Thread(target=hand)
                t.start()
                try:
                    bodies = [f"CMD=20400 id=w{rnd}_{i} mode=add login=web{rnd}_{i} passwd=pw groups=gA image="
                              for i in range(60)]
                    with ThreadPoolExecutor(max_workers=workers) as pool:
                        answers = list(pool.map(lambda b: self.run_cmd(b, "127.0.0.1"), bodies))
                finally:
                    done.set()
                    t.join()
                self.assertEqual(answers, [[["Status", "OK"]]] * len(bodies))
                ids = [u.get("id") for u in ET.parse(self.users_file).getroot()]
                self.assertGreater(len(hand_ids), 5)
                self.assertEqual([h for h in hand_ids if h not in ids], [], "hand edits lost")
                self.assertEqual(len(ids), len(set(ids)))
                self.assertEqual(leftovers(self.root, locks=False), [])


if __name__ == "__main__":
    unittest.main()
