"""Object web commands through Apache and the gateway against the real manager:
deleting, reordering, alignment, cancelling, the object size and line dividers, a
malformed object file, and the refusal of every changing command without the login."""
import filecmp
import os
import shutil
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import NOT_LOGGED_IN, set_lock
from objectfiles import edit_object_file, edit_project_settings, object_file, read_bytes, xml_ok
from objectweb import ObjectWebTestCase
from tvqmanager import END

NO_OBJECT = [("Status", "No object")]
OK = [("Status", "OK")]


class GatewayObjectEditsTest(ObjectWebTestCase):
    def eight(self, name):
        """Eight text objects N0 to N7, saved once as projects/<name>.prj and opened again
        from there on later calls."""
        saved = os.path.join(self.m.root, "projects", name + ".prj")
        if os.path.exists(saved):
            self.assertEqual(self.send("CMD=1010", f"ProjectPath=projects/{name}.prj"), END)
        else:
            self.new_project(name)
            for i in range(8):
                self.text(i * 12, 0, f"N{i}")
            self.assertEqual(self.send("CMD=1020", f"ProjectPath=projects/{name}.prj"), END)
        return [f"N{i}" for i in range(8)]

    def test_delete_lists(self):
        cases = [
            ("2,7,4", "OK", {2, 7, 4}),
            ("2,2", "OK", {2}),
            ("2,7,", "OK", {2, 7}),
            ("", None, set()),
            ("a", "Error", set()),
            ("7x", "Error", set()),
            ("2,,5", "OK", {2, 5}),
            # An identifier that names no object: refused, and nothing else deleted.
            ("8", None, set()),
            ("2,42", None, set()),
            ("0,5,8", None, set()),
        ]
        for ids, status, deleted in cases:
            with self.subTest(ids=ids):
                names = self.eight("Delete/eight")
                lines = self.log_lines()
                answer = self.web(f"CMD=1900 ObjectID={ids} moveToTrash=0")
                self.assertEqual(answer, [("Status", status)] if status else [])
                self.assertEqual(self.names(), [n for k, n in enumerate(names) if k not in deleted])
                refused = 1 if status is None and ids else 0  # the largest identifier, sent first
                self.assertEqual(self.log_lines() - lines, len(deleted) + refused)
                if refused:
                    # "{}": the log that 20020 reads says why.
                    largest = max(int(i) for i in ids.split(","))
                    self.assertIn(f"ED_DELETE_OBJECT_ID - no object {largest}\n",
                                  self.gw.command("CMD=20020 logFile=editor")["Message"])

    def test_delete_into_the_trash(self):
        self.eight("Delete/eight")
        self.assertEqual(self.send("CMD=1200", "ObjectID=2", "Ctrl=0"), END)
        self.assertEqual(self.send("CMD=1200", "ObjectID=7", "Ctrl=1"), END)
        self.assertEqual(self.send("CMD=1200", "ObjectID=4", "Ctrl=1"), END)
        snapshot = os.path.join(self.m.tmp, "snap")
        os.makedirs(snapshot, exist_ok=True)
        for f in ("Object.tmp", "Object.prv"):
            shutil.copy(self.work(f), os.path.join(snapshot, f))
        trash = self.work("trash")
        shutil.rmtree(trash, ignore_errors=True)
        self.assertEqual(self.web("CMD=1900 ObjectID=2,7,4 moveToTrash=1"), OK)
        self.assertEqual(self.names(), ["N0", "N1", "N3", "N5", "N6"])
        index = os.path.join(trash, "trash.tmp")
        self.assertTrue(xml_ok(index))
        root = ET.parse(index).getroot()
        self.assertEqual(root.find("Trash_info").get("ElementsCount"), "1")
        self.assertEqual([o.attrib for o in root.find("Trash_content")],
                         [{"id": "0", "file": "0_Object.tmp", "image": "0_Object.png"}])
        self.assertTrue(filecmp.cmp(os.path.join(trash, "0_Object.tmp"), os.path.join(snapshot, "Object.tmp"), False))
        self.assertTrue(filecmp.cmp(os.path.join(trash, "0_Object.png"), os.path.join(snapshot, "Object.prv"), False))
        self.assertEqual(len(ET.parse(os.path.join(trash, "0_Object.tmp")).getroot().findall("Object")), 3)
        # A trash step that adds nothing deletes nothing.
        os.remove(self.work("Object.prv"))
        self.assertEqual(self.web("CMD=1900 ObjectID=0 moveToTrash=1"), [])
        self.assertEqual(len(self.names()), 5)
        self.assertEqual(ET.parse(index).getroot().find("Trash_info").get("ElementsCount"), "1")

    def test_reorder(self):
        names = self.eight("Delete/eight")
        self.assertEqual(self.web("CMD=1910 ObjectID=0 ObjectID_New=5"), OK)
        moved = names[1:6] + ["N0"] + names[6:]
        self.assertEqual(self.names(), moved)
        # An identifier or a place that names no object: the error answer, nothing moves.
        for body in ("CMD=1910 ObjectID=42 ObjectID_New=0", "CMD=1910 ObjectID=8 ObjectID_New=0",
                     "CMD=1910 ObjectID=0 ObjectID_New=8", "CMD=1910 ObjectID=-1 ObjectID_New=2"):
            with self.subTest(body):
                self.assertEqual(self.web(body), [])
                self.assertEqual(self.names(), moved)

    def test_delete_of_a_missing_object_puts_nothing_into_the_trash(self):
        names = self.eight("Delete/eight")
        self.assertEqual(self.send("CMD=1200", "ObjectID=2", "Ctrl=0"), END)
        trash = self.work("trash")
        shutil.rmtree(trash, ignore_errors=True)
        lines = self.log_lines()
        self.assertEqual(self.web("CMD=1900 ObjectID=2,8 moveToTrash=1"), [])
        self.assertEqual(self.names(), names)
        self.assertEqual(self.log_lines(), lines)  # nothing was sent
        # "{}": the log that 20020 reads says why.
        self.assertIn("ED_DELETE_OBJECT_ID - no object 8: nothing deleted or put into the trash\n",
                      self.gw.command("CMD=20020 logFile=editor")["Message"])
        self.assertFalse(os.path.exists(os.path.join(trash, "trash.tmp")))

    # ---- the object file
    def test_cancel_restores_the_backup(self):
        self.new_project("Cancel/a")
        a = self.text(0, 0, "A")
        backup = self.work("ObjectBackup.tmp")
        if os.path.exists(backup):
            os.remove(backup)
        lines = self.log_lines()
        self.assertEqual(self.web(f"CMD=20081 ObjectID={a}"), [])
        self.assertEqual(self.log_lines(), lines)
        shutil.copy(self.work("Object.tmp"), backup)
        edit_object_file(backup, x=33, y=21, Text="Back")
        answer = self.web(f"CMD=20081 ObjectID={a}")
        obj = object_file(self.work("Object.tmp"))[1][0]
        self.assertEqual((obj["x"], obj["y"], obj["Text"]), ("33", "21", "Back"))
        self.assertEqual(answer, self.group())
        self.assertEqual(self.names(), ["A"])
        self.assertTrue(os.path.exists(backup))

    def test_align(self):
        self.new_project("Align/a")
        edit_project_settings(self.work("Project.tmp"), w=201)
        self.assertEqual(self.send("CMD=2000"), END)
        widths = [(10, 121), (30, 50), (50, 77)]
        ids = [self.rectangle(5, y, 5 + w, y + 8) for y, w in widths]
        for i in ids:
            self.assertEqual(self.send("CMD=1200", f"ObjectID={i}", "Ctrl=0" if i == ids[0] else "Ctrl=1"), END)
        for mode in ("left", "right", "center", "middle"):
            with self.subTest(mode):
                before = object_file(self.work("Object.tmp"))[1]
                answer = self.web(f"CMD=20085 Mode={mode}")
                after = object_file(self.work("Object.tmp"))[1]
                for b, a in zip(before, after):
                    w = int(b["w"])
                    x = {"left": 0, "right": 201 - w}.get(mode, int((201 - w) / 2))
                    self.assertEqual((int(a["x"]), a["y"], a["w"]), (x, b["y"], b["w"]))
                self.assertEqual(answer, self.group())

    def test_object_size_and_dividers(self):
        self.new_project("Size/a")
        edit_project_settings(self.work("Project.tmp"), h=77)
        self.assertEqual(self.send("CMD=2000"), END)
        self.rectangle(1, 2, 41, 12)
        w, h = (object_file(self.work("Object.tmp"))[1][0][k] for k in ("w", "h"))
        self.assertEqual(self.web("CMD=20080"), [("Status", "OK"), ("w", int(w)), ("h", int(h))])
        self.assertEqual(self.web("CMD=20123"), [("Status", "OK"), ("LineDividers", [])])
        self.web("CMD=1480 SpecialObjectType=0 PosX=40 PosY=17")
        self.web("CMD=1480 SpecialObjectType=1 PosX=90 PosY=0")
        self.assertEqual(self.web("CMD=20123"), [("Status", "OK"), ("LineDividers", [
            [("x", 40), ("h", 77)], [("x", 90), ("h", 77)]])])

    def test_malformed_object_file(self):
        self.new_project("Bad/a")
        self.text(0, 0, "A")
        tmp = self.work("Object.tmp")
        with open(tmp, "w") as f:
            f.write("<TVQ_PrinterProjectObject><Object")
        parse = [("Status", "Could not parse XML file")]
        cases = [("CMD=1200 ObjectID=0 ctrlKey=0", None), ("CMD=20085 Mode=left", parse), ("CMD=20080", parse),
                 ("CMD=1505 ObjectID=0 SelectedObjectVFType=10 StartValue1=1", parse)]
        for body, expected in cases:
            with self.subTest(body):
                with open(tmp, "w") as f:
                    f.write("<TVQ_PrinterProjectObject><Object")
                answer = self.web(body)
                if expected is not None:
                    self.assertEqual(answer, expected)
                else:
                    # The manager takes the selection and rewrites the file first.
                    self.assertEqual(answer, self.group())
        # Without an Object element, or without the file.
        with open(tmp, "w") as f:
            f.write("<TVQ_PrinterProjectObject><Group/></TVQ_PrinterProjectObject>")
        self.assertEqual(self.web("CMD=20080"), [("Status", "Error")])
        os.remove(tmp)
        self.assertEqual(self.web("CMD=20080"), [("Status", "Error")])
        self.assertEqual(self.web("CMD=1505 ObjectID=0 SelectedObjectVFType=20 LineStartVal=1"), [("Status", "Error")])

    def test_changes_refused_without_the_lock(self):
        self.new_project("Lock/a")
        self.text(0, 0, "A")
        self.text(30, 0, "B")
        backup = self.work("ObjectBackup.tmp")
        shutil.copy(self.work("Object.tmp"), backup)
        bodies = ["CMD=1200 ObjectID=0 ctrlKey=0", "CMD=1210 x=1 y=1 x2=-1 y2=-1 ctrlKey=0",
                  "CMD=1400 PosX=1 PosY=1 VF_TYPE=10", "CMD=1420 PosX=1 PosY=1", "CMD=1440 PosX=1 PosY=1",
                  "CMD=1460 ShapeType=0 PosX=1 PosY=1 PosX2=9 PosY2=9", "CMD=1480 SpecialObjectType=0 PosX=1",
                  "CMD=1500 ObjectID=0 VF_TYPE=10", "CMD=1505 ObjectID=0 SelectedObjectVFType=10",
                  "CMD=1900 ObjectID=0,1 moveToTrash=1", "CMD=1910 ObjectID=0 ObjectID_New=1",
                  "CMD=20081 ObjectID=0", "CMD=20085 Mode=left", "CMD=21000", "CMD=21001",
                  "CMD=21002 id=0", "CMD=21003 id=0", "CMD=21004", "CMD=21010 id=0", "CMD=21011 id=0",
                  "CMD=21012"]
        files = ["Object.tmp", "Object.prv", "Project.tmp", "Project.prv", "ObjectBackup.tmp"]
        before = {f: read_bytes(self.work(f)) for f in files}
        stores = {d: sorted(os.listdir(self.work(d))) if os.path.isdir(self.work(d)) else None
                  for d in ("trash", "clipboard")}
        lines = self.log_lines()
        for lock in (None, "127.0.0.2\nanna\n5"):
            set_lock(self.m.root, lock)
            for body in bodies:
                with self.subTest(lock=lock, body=body):
                    self.assertEqual(self.web(body), list(NOT_LOGGED_IN.items()))
        self.assertEqual({f: read_bytes(self.work(f)) for f in files}, before)
        self.assertEqual({d: sorted(os.listdir(self.work(d))) if os.path.isdir(self.work(d)) else None
                          for d in ("trash", "clipboard")}, stores)
        self.assertEqual(self.log_lines(), lines)
        # The two that only read stay open.
        self.assertEqual(self.web("CMD=20080")[0], ("Status", "OK"))
        self.assertEqual(self.web("CMD=20123")[0], ("Status", "OK"))

if __name__ == "__main__":
    unittest.main()
