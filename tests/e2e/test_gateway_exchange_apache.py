"""Web commands that run at once through the real Apache, against the real manager:
creations sent together each answer the object they made, and the fields go to the
objects whose requests asked for them."""
import os
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from objectweb import LockedWeb
from tvqgateway import GatewayTestCase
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


if __name__ == "__main__":
    unittest.main()
