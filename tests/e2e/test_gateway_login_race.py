"""The login lock while groups change, run directly as the web server runs the
gateway (REMOTE_ADDR gives the address): both levels come from the users and groups
files as they are under the lock, so the lock never goes to a weaker user and an
equal one is never refused for a level stored at an earlier login."""
import random
import time
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from gatewayfixtures import set_lock
from loginfixtures import read_lock
from rightsfixtures import BASE, TOO_LOW, USERS, RightsCase, leftovers, replace_by_rename


class LoginRaceTest(RightsCase):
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
        """100 rounds: a holder holds the lock and adds a group while every other user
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
                set_lock(self.root, f"{address[holder]}\n{holder}\n{BASE[holder]}")
                delays = {u: rng.uniform(0, 0.03) for u in others}

                def force(u):
                    time.sleep(delays[u])
                    return u, self.login(u, address[u], force=1)

                def add_group():
                    time.sleep(rng.uniform(0, 0.02))
                    return self.run_cmd(f"CMD=20403 id=n{rnd} mode=add name=N{rnd} image=", address[holder])

                def renumber():
                    time.sleep(rng.uniform(0, 0.03))
                    tree = ET.parse(self.groups_file)
                    for g in tree.getroot():
                        g.set("priority", str(int(g.get("priority")) + 1))
                    replace_by_rename(self.groups_file, ET.tostring(tree.getroot(), encoding="unicode"))

                with ThreadPoolExecutor(max_workers=8) as pool:
                    logins = [pool.submit(force, u) for u in others]
                    add = pool.submit(add_group)
                    hand = pool.submit(renumber)
                    answers = dict(f.result() for f in logins)
                    added = add.result()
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
                # A group add passes for a holder of the strongest level only, while it holds.
                self.assertIn(added[0][1], ("OK", "Error:NotLoggedIn") if BASE[holder] == 0 else
                              ("Error:UserPriorityIsTooLow", "Error:NotLoggedIn"), answers)
                table[(holder, "won")] = table.get((holder, "won"), 0) + len(won)
                table[(holder, "refused")] = table.get((holder, "refused"), 0) + len(refused)
        # Under a holder of the strongest level its equal wins every round and every
        # weaker user is refused; under the others each outcome came from the race.
        for strongest in ("top", "top2"):
            self.assertEqual((table[(strongest, "won")], table[(strongest, "refused")]), (20, 60))
        self.assertGreaterEqual(table[("weak", "won")], 20)  # the first caller always wins
        self.assertEqual(leftovers(self.root, locks=False), [])


if __name__ == "__main__":
    unittest.main()
