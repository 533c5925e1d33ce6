"""The trash and the clipboard through Apache and the gateway against the real
manager: copying, cutting, pasting, putting back, removing and emptying, with the
index files checked by xmllint after every step."""
import os
import shutil
import unittest
import xml.etree.ElementTree as ET

from objectfiles import object_file, read_bytes, xml_ok
from objectweb import ObjectWebTestCase
from tvqmanager import END


class ObjectStoresTest(ObjectWebTestCase):
    def setUp(self):
        super().setUp()
        for store in ("trash", "clipboard"):
            shutil.rmtree(self.work(store), ignore_errors=True)

    def select(self, i):
        self.assertEqual(self.send("CMD=1200", f"ObjectID={i}", "Ctrl=0"), END)

    def project(self):
        return [o.attrib for o in ET.parse(self.work("Project.tmp")).getroot().findall("Object")]

    def index(self, store):
        """Entry ids of the store's index, checked: well-formed, count equal to its entries,
        each entry's two files present."""
        folder = self.work(store)
        path = os.path.join(folder, f"{store}.tmp")
        self.assertTrue(xml_ok(path))
        root = ET.parse(path).getroot()
        prefix = store.capitalize()
        entries = list(root.find(f"{prefix}_content"))
        self.assertEqual(int(root.find(f"{prefix}_info").get("ElementsCount")), len(entries))
        ids = []
        for e in entries:
            ids.append(int(e.get("id")))
            self.assertEqual((e.get("file"), e.get("image")), (f"{ids[-1]}_Object.tmp", f"{ids[-1]}_Object.png"))
            self.assertTrue(os.path.exists(os.path.join(folder, e.get("file"))))
            self.assertTrue(os.path.exists(os.path.join(folder, e.get("image"))))
        return ids

    def entry_files(self, store):
        return sorted(f for f in os.listdir(self.work(store)) if "_Object." in f)

    def count(self, n):
        return [("Status", "OK"), ("ElementsCount", n)]

    def test_clipboard_steps(self):
        self.assertEqual(self.send("CMD=1000", "ProjectPath=projects/Clip/a"), END)
        for i in range(6):
            self.text(i * 15, 0, f"T{i}")
        self.assertEqual(self.send("CMD=1400", "POS=100 40"), END)
        self.assertEqual(self.send("CMD=1500", "ObjectID=-1", "VF_TYPE=10"), END)
        counter = len(self.project()) - 1
        # A missing index: nothing to remove or empty, nothing created.
        self.assertEqual(self.web("CMD=21003 id=0"), self.count(0))
        self.assertEqual(self.web("CMD=21004"), self.count(0))
        self.assertFalse(os.path.exists(self.work("clipboard")))
        self.assertEqual(self.web("CMD=21002 id=0"), [("Status", "Error")])

        steps = [
            ("copy 0", "select 0", "CMD=21000", self.count(1), [0]),
            ("cut 1", "select 1", "CMD=21001", self.count(2), [0, 1]),
            ("copy 2", "select 2", "CMD=21000", self.count(3), [0, 1, 2]),
            ("copy 3", "select 3", "CMD=21000", self.count(4), [0, 1, 2, 3]),
            ("copy 4", "select 4", "CMD=21000", self.count(5), [0, 1, 2, 3, 4]),
            ("a sixth drops entry 0", "select 5", "CMD=21000", self.count(5), [1, 2, 3, 4, 5]),
            ("remove the newest", None, "CMD=21003 id=5", self.count(4), [1, 2, 3, 4]),
            ("its id comes back", "select 0", "CMD=21000", self.count(5), [1, 2, 3, 4, 5]),
            ("an unknown id", None, "CMD=21003 id=17", self.count(5), [1, 2, 3, 4, 5]),
            ("a counter", f"select {counter}", "CMD=21000", self.count(5), [2, 3, 4, 5, 6]),
        ]
        for name, select, body, answer, ids in steps:
            with self.subTest(name):
                if select:
                    self.select(int(select.split()[1]))
                    selection = read_bytes(self.work("Object.tmp"))
                self.assertEqual(self.web(body), answer)
                self.assertEqual(self.index("clipboard"), ids)
                if body == "CMD=21000":
                    self.assertEqual(read_bytes(os.path.join(self.work("clipboard"), f"{ids[-1]}_Object.tmp")),
                                     selection)
        self.assertNotIn("0_Object.tmp", self.entry_files("clipboard"))
        # Entry 5 holds T0 (at x 0), copied over the files left by the removed entry 5.
        entry5 = object_file(os.path.join(self.work("clipboard"), "5_Object.tmp"))[1][0]
        self.assertEqual((entry5["ObjectName"], entry5["x"]), ("T0", "0"))

        # Pasting twice: each copy lands 10 dots right of the copied place.
        for n in (1, 2):
            with self.subTest(paste=n):
                before = len(self.project())
                answer = self.web("CMD=21002 id=5")
                objects = self.project()
                self.assertEqual(len(objects), before + 1)
                self.assertEqual((objects[-1]["x"], objects[-1]["y"]), ("10", "0"))
                listed = dict(answer)["ObjectList"]
                self.assertEqual([dict(e)["Id"] for e in listed], [before])
                self.assertEqual(dict(answer)["Status"], "OK")
                self.assertEqual(self.index("clipboard"), [2, 3, 4, 5, 6])
        # A pasted counter gets a new identity.
        original = ET.parse(os.path.join(self.work("clipboard"), "6_Object.tmp")).getroot().find(
            "Object").find("VariableFManager").get("UniqeID")
        answer = dict(self.web("CMD=21002 id=6"))
        self.assertEqual(answer["Status"], "OK")
        pasted = ET.parse(self.work("Object.tmp")).getroot().find("Object").find("VariableFManager")
        self.assertTrue(pasted.get("UniqeID"))
        self.assertNotEqual(pasted.get("UniqeID"), original)
        # An unknown id and a malformed entry: refused, nothing appended.
        count = len(self.project())
        self.assertEqual(self.web("CMD=21002 id=9"), [("Status", "Error")])
        with open(os.path.join(self.work("clipboard"), "4_Object.tmp"), "w") as f:
            f.write("<TVQ_PrinterProjectObject><Object")
        selection = read_bytes(self.work("Object.tmp"))
        self.assertEqual(self.web("CMD=21002 id=4"), [("Status", "Error")])
        self.assertEqual(read_bytes(self.work("Object.tmp")), selection)
        self.assertEqual(len(self.project()), count)
        # An entry naming a file outside the store counts as missing.
        index = os.path.join(self.work("clipboard"), "clipboard.tmp")
        tree = ET.parse(index)
        tree.getroot().find("Clipboard_content")[0].set("file", "../Object.tmp")
        tree.write(index, encoding="UTF-8", xml_declaration=True)
        self.assertEqual(self.web("CMD=21002 id=2"), [("Status", "Error")])
        self.assertEqual(len(self.project()), count)

        # Emptying removes every entry and its files.
        self.assertEqual(self.web("CMD=21004"), self.count(0))
        self.assertEqual(self.index("clipboard"), [])
        self.assertEqual(self.entry_files("clipboard"), [])
        self.assertEqual(self.web("CMD=21004"), self.count(0))

    def test_trash_steps(self):
        self.assertEqual(self.send("CMD=1000", "ProjectPath=projects/Trash/a"), END)
        for i in range(4):
            self.text(i * 15, 0, f"T{i}")
        self.assertEqual(self.web("CMD=21012"), self.count(0))
        for i in range(3):
            self.select(0)
            self.assertEqual(self.web("CMD=1900 ObjectID=0 moveToTrash=1"), [("Status", "OK")])
            self.assertEqual(self.index("trash"), list(range(i + 1)))
        self.assertEqual([o["ObjectName"] for o in self.project()], ["T3"])
        # Putting back appends the objects and keeps the entry until it is removed.
        self.assertEqual(self.web("CMD=21011 id=1"), [])
        self.assertEqual([o["ObjectName"] for o in self.project()], ["T3", "T1"])
        self.assertEqual(self.index("trash"), [0, 1, 2])
        self.assertEqual(self.web("CMD=21010 id=1"), self.count(2))
        self.assertEqual(self.index("trash"), [0, 2])
        # An unknown id touches nothing.
        self.assertEqual(self.web("CMD=21011 id=7"), [("Status", "Error")])
        self.assertEqual(len(self.project()), 2)
        # An entry that the manager cannot append: the error, and the entry stays.
        with open(os.path.join(self.work("trash"), "2_Object.tmp"), "w") as f:
            f.write("<TVQ_PrinterProjectObject><Group/></TVQ_PrinterProjectObject>")
        self.assertEqual(self.web("CMD=21011 id=2"), [("Status", "Error")])
        self.assertEqual(len(self.project()), 2)
        self.assertEqual(self.index("trash"), [0, 2])
        # Emptying three entries removes six files; the removed entry's files stayed until then.
        self.select(0)
        self.assertEqual(self.web("CMD=1900 ObjectID=0 moveToTrash=1"), [("Status", "OK")])
        self.assertEqual(self.index("trash"), [0, 2, 3])
        self.assertEqual(len(self.entry_files("trash")), 8)
        self.assertEqual(self.web("CMD=21012"), self.count(0))
        self.assertEqual(self.index("trash"), [])
        self.assertEqual(self.entry_files("trash"), ["1_Object.png", "1_Object.tmp"])
        # A malformed index answers the error and is left as it is.
        index = os.path.join(self.work("trash"), "trash.tmp")
        with open(index, "w") as f:
            f.write("<TVQ_PrinterTrash><Trash_info")
        for body in ("CMD=21010 id=0", "CMD=21012", "CMD=21011 id=0"):
            self.assertEqual(self.web(body)[0], ("Status", "Error"))
        self.assertEqual(read_bytes(index), b"<TVQ_PrinterTrash><Trash_info")


if __name__ == "__main__":
    unittest.main()
