"""Hand edits of Users.xml by rename racing the web's user adds: a web change that
finds the file changed since it read it reads it again and makes its change on
what is there, so no hand edit is lost."""
import random
import threading
import time
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from gatewayfixtures import set_lock
from rightsfixtures import RightsCase, leftovers, replace_by_rename


class UsersHandEditsTest(RightsCase):
    def test_hand_edits_by_rename_racing_web_user_adds(self):
        """Each round: web adds (1 or 4 at once) while users are added by hand every
        few tens of ms, each hand edit a new file renamed over Users.xml."""
        rng = random.Random(5)
        for rnd, (workers, pause) in enumerate(((1, (0.01, 0.03)), (4, (0.01, 0.03)), (4, (0.02, 0.06)))):
            with self.subTest(workers=workers, pause=pause):
                self.setUp()
                set_lock(self.root, "127.0.0.1\ntop\n0")
                done = threading.Event()
                hand_ids = []

                # A bounded number of hand edits: the file stays small however slow the
                # machine makes the web's adds.
                def hand():
                    k = 0
                    while not done.is_set() and k < 40:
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
                              for i in range(40)]
                    with ThreadPoolExecutor(max_workers=workers) as pool:
                        answers = list(pool.map(lambda b: self.run_cmd(b, "127.0.0.1"), bodies))
                finally:
                    done.set()
                    t.join()
                # An add that found the file changed at every try answers its error and
                # stores nothing. (One answered OK may still be gone: the hand editor takes
                # no lock and can rename over it.) Hand edits are never lost.
                ids = [u.get("id") for u in ET.parse(self.users_file).getroot()]
                for body, answer in zip(bodies, answers):
                    web_id = body.split()[1][3:]
                    self.assertIn(answer, ([["Status", "OK"]], [["Status", "Error"]]), body)
                    if answer == [["Status", "Error"]]:
                        self.assertNotIn(web_id, ids, body)
                self.assertGreater(answers.count([["Status", "OK"]]), len(bodies) // 2, answers)
                self.assertGreater(len(hand_ids), 5)
                self.assertEqual([h for h in hand_ids if h not in ids], [], "hand edits lost")
                self.assertEqual(len(ids), len(set(ids)))
                self.assertEqual(leftovers(self.root, locks=False), [])


if __name__ == "__main__":
    unittest.main()
