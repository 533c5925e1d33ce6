"""Web commands that run at once through the real Apache, against the real manager:
creations sent together each answer the object they made, and the fields go to the
objects whose requests asked for them; a change sent for one object while another
page selected another one changes that object or nothing."""
import os
import random
import shutil
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from objectweb import LockedWeb
from tvqgateway import GatewayTestCase, exchange_lock_taken
from printermanager import wait_for
from tvqmanager import END

COUNTER = 10  # the web page's field type of a counter


class ExchangeThroughApacheTest(LockedWeb, GatewayTestCase):
    def tearDown(self):
        super().tearDown()
        self.assertIsNone(self.m.proc.poll())

    def test_creations_at_once_answer_their_own_objects(self):
        for count in (10, 50):
            with self.subTest(count=count):
                name = f"Together/n{count}"
                self.assertEqual(self.m.send("CMD=1000", f"ProjectPath=projects/{name}"), END)
                # Request i puts its object at x=i: a text (1400) or, a few (the manager
                # draws every barcode again at each command), a barcode (1440); every
                # other one with a counter field.
                asks = [(i, 1440 if i % 25 == 1 else 1400, COUNTER if i % 2 else 0) for i in range(count)]
                with ThreadPoolExecutor(count) as pool:
                    answers = list(pool.map(
                        lambda a: self.gw.command(f"CMD={a[1]} PosX={a[0]} PosY=3 VF_TYPE={a[2]}"), asks))
                for (i, _, field), answer in zip(asks, answers):
                    self.assertEqual((answer.get("Status"), answer.get("VarFManType")),
                                     ("OK", "Counter" if field else ""), (i, answer))
                ids = [a["ObjectIDinfo"] for a in answers]
                self.assertEqual(sorted(ids), list(range(count)))
                self.assertEqual(self.gw.command("CMD=1020 overwriteFile=0 Filename="), {"Status": "OK"})
                saved = ET.parse(os.path.join(self.m.root, "projects", name + ".prj")).getroot().findall("Object")
                self.assertEqual(len(saved), count)
                for (i, cmd, field), k in zip(asks, ids):
                    o = saved[k]
                    kind = "TextObject" if cmd == 1400 else "BarcodeObject"
                    has_field = o.find("VariableFManager") is not None and \
                        o.find("VariableFManager").get("VarFManType") == "Counter"
                    self.assertEqual((o.get("ObjectType"), int(o.get("x")), int(o.get("y")), has_field),
                                     (kind, i, 3, bool(field)), (i, k))


    def positions(self):
        listing = self.gw.command("CMD=1100")["ObjectsList"]
        return {o["Id"]: (o["x"], o["y"]) for o in listing}

    def test_a_change_names_its_object_while_another_page_selects(self):
        self.assertEqual(self.m.send("CMD=1000", "ProjectPath=projects/Tabs/two"), END)
        for x in (0, 60):
            self.assertEqual(self.gw.command(f"CMD=1400 PosX={x} PosY=0 VF_TYPE=0")["Status"], "OK")
        start = self.positions()
        self.assertEqual(sorted(start), [0, 1])

        def coords(object_id, x, y):
            return self.gw.command(f"CMD=1300 SendCmdOnly=0 ObjectID={object_id} Mode=Coords x={x} y={y} w=20 h=10")

        # Tab 1 selects object 1, tab 2 object 0, tab 1 moves "its" object 1.
        self.assertEqual(self.gw.command("CMD=1200 ObjectID=1 ctrlKey=0")["Status"], "OK")
        self.assertEqual(self.gw.command("CMD=1200 ObjectID=0 ctrlKey=0")["Status"], "OK")
        self.assertEqual(coords(1, 33, 4), {"Status": "Error"})
        self.assertEqual(self.positions(), start)
        # A change of the selection's own object goes on as before.
        answer = coords(0, 5, 6)
        self.assertEqual((answer["Status"], [o["Id"] for o in answer["ObjectList"]]), ("OK", [0]))
        self.assertEqual(self.positions(), {0: (5, 6), 1: start[1]})

        # Two pages at once, each selecting and moving its own object to places of its
        # own range: an object only ever takes a place its own page sent.
        places = {0: range(10, 50), 1: range(60, 100)}
        sent = {0: set(), 1: set()}
        failures = []

        def tab(object_id, rounds=40):
            rng = random.Random(object_id)
            for _ in range(rounds):
                self.gw.command(f"CMD=1200 ObjectID={object_id} ctrlKey=0")
                x = rng.choice(places[object_id])
                sent[object_id].add(x)
                answer = coords(object_id, x, object_id)
                if answer["Status"] == "OK":
                    ids = [(o["Id"], o["x"]) for o in answer["ObjectList"]]
                    if ids != [(object_id, x)]:
                        failures.append((object_id, x, ids))
                elif answer != {"Status": "Error"}:
                    failures.append((object_id, x, answer))

        tabs = [threading.Thread(target=tab, args=(k,)) for k in (0, 1)]
        for t in tabs:
            t.start()
        for t in tabs:
            t.join()
        self.assertEqual(failures, [])
        final = self.positions()
        for object_id in (0, 1):
            x, y = final[object_id]
            self.assertIn(x, sent[object_id] | {start[object_id][0], 5}, object_id)
            self.assertIn(y, (object_id, start[object_id][1], 6), object_id)

    def exchange_lock_taken(self):
        return exchange_lock_taken(self.m.root)

    def test_lock_folder_removed_while_a_command_holds_the_lock(self):
        """A 1400 holds the exchange lock while the manager is held up (SIGSTOP);
        "tmp/locks" is removed, and a second 1400 makes it again and takes a fresh lock.
        Once the manager goes on, never do both answer OK with one object: the first,
        whose lock file went, answers its error."""
        for rounds in range(3):
            with self.subTest(rounds=rounds):
                self.assertEqual(self.m.send("CMD=1000", f"ProjectPath=projects/Removed/r{rounds}"), END)
                answers = {}

                def add(name, x):
                    answers[name] = self.gw.command(f"CMD=1400 PosX={x} PosY=3 VF_TYPE=0")

                self.m.proc.send_signal(signal.SIGSTOP)
                try:
                    first = threading.Thread(target=add, args=("first", 1))
                    first.start()
                    wait_for(self.exchange_lock_taken, what="the first command's lock")
                    shutil.rmtree(os.path.join(self.m.root, "tmp", "locks"))
                    second = threading.Thread(target=add, args=("second", 2))
                    second.start()
                    wait_for(self.exchange_lock_taken, what="the second command's lock")
                    time.sleep(0.2)  # both wait on the manager now
                finally:
                    self.m.proc.send_signal(signal.SIGCONT)
                first.join()
                second.join()
                ok = [a["ObjectIDinfo"] for a in answers.values() if a.get("Status") == "OK"]
                self.assertEqual(len(ok), len(set(ok)), answers)
                self.assertNotEqual(answers["first"].get("Status"), "OK", answers)
                self.assertEqual(answers["second"].get("Status"), "OK", answers)


if __name__ == "__main__":
    unittest.main()
