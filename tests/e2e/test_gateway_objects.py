"""Object web commands through Apache and the gateway against the real manager:
the group answer, selection, creation, variable fields, deletion, reordering,
alignment, cancelling and the line dividers, and their refusal without the login."""
import filecmp
import os
import shutil
import socket
import stat
import subprocess
import threading
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import NOT_LOGGED_IN, set_lock, write_users
from objectfiles import edit_object_file, edit_project_settings, object_file, read_bytes, xml_ok
from objectweb import LOCK, SANITIZER_MARKS, ObjectWebTestCase
from tvqgateway import answer_json, cgi
from tvqmanager import END, Manager

NO_OBJECT = [("Status", "No object")]
OK = [("Status", "OK")]


def ival(text, default):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def rect(element, missing):
    if element is None:
        return [(k, missing) for k in ("x", "y", "w", "h")]
    return [(k, ival(element.get(k), missing)) for k in ("x", "y", "w", "h")]


def model_group_answer(object_path, project_path):
    """The group answer as ElementTree reads the two files."""
    root = ET.parse(object_path).getroot()
    project = ET.parse(project_path).getroot().findall("Object")
    entries = []
    for o in root.findall("Object"):
        field = o.find("VariableFManager")
        entry = [("Id", ival(o.get("ObjectIDinfo"), -1)), ("Type", o.get("ObjectType", "")),
                 ("VarFManType", field.get("VarFManType", "Normal") if field is not None else "Normal")]
        entry += rect(o, -1)
        if ival(o.get("IsLinked"), 0):
            target = next((p for p in project if p.get("ObjectName") == o.get("LinkedToObject", "")), None)
            entry += [("isLinked", 1), ("ObjectLinkedInfo", rect(target, 0))]
        entry.append(("LinkedObjectsList", [rect(p, 0) for p in project
                                            if p.get("LinkedToObject", "") == o.get("ObjectName", "")]))
        entries.append(entry)
    return [("Status", "OK"), ("Group", rect(root.find("Group"), -1)), ("ObjectList", entries)]


def xpath(path, expression):
    out = subprocess.run(["xmllint", "--xpath", expression, path], capture_output=True, text=True)
    return out.stdout.rstrip("\n")


class GatewayObjectsTest(ObjectWebTestCase):
    def new_project(self, name):
        self.assertEqual(self.send("CMD=1000", f"ProjectPath=projects/{name}"), END)

    def rectangle(self, x, y, x2, y2):
        self.assertEqual(self.send("CMD=1460", f"POS={x} {y}", f"POS2={x2} {y2}", "ShapeType=0"), END)
        return int(object_file(self.work("Object.tmp"))[1][0]["ObjectIDinfo"])

    def names(self):
        return [o.get("ObjectName") for o in ET.parse(self.work("Project.tmp")).getroot().findall("Object")]

    def selected(self):
        return [int(o["ObjectIDinfo"]) for o in object_file(self.work("Object.tmp"))[1]]

    def log_lines(self):
        return self.m.log().count("(Editor Manager) Command:")

    def group(self):
        return model_group_answer(self.work("Object.tmp"), self.work("Project.tmp"))

    # ---- the group answer
    def test_group_answer_against_the_files(self):
        self.new_project("Group/a")
        a = self.text(0, 0, "A")
        b = self.text(40, 0, "B", IsLinked=1, LinkedToObject="A")
        c = self.text(0, 30, "C", IsLinked=1, LinkedToObject="Gone")
        self.assertEqual(self.send("CMD=1400", "POS=60 30"), END)
        self.assertEqual(self.send("CMD=1500", "ObjectID=-1", "VF_TYPE=10"), END)
        d = int(object_file(self.work("Object.tmp"))[1][0]["ObjectIDinfo"])
        cases = [
            ("two objects", f"CMD=1200 ObjectID={b} ctrlKey=0", f"CMD=1200 ObjectID={a} ctrlKey=1", [b, a]),
            ("linked to a live object", None, f"CMD=1200 ObjectID={b} ctrlKey=0", [b]),
            ("linked to a deleted object", None, f"CMD=1200 ObjectID={c} ctrlKey=0", [c]),
            ("with a field", None, f"CMD=1200 ObjectID={d} ctrlKey=0", [d]),
        ]
        for name, first, second, ids in cases:
            with self.subTest(name):
                if first:
                    self.web(first)
                answer = self.web(second)
                self.assertEqual(answer, self.group())
                self.assertEqual([dict(e)["Id"] for e in dict(answer)["ObjectList"]], ids)
        # Spot checks of what the model compares.
        answer = dict(self.web(f"CMD=1200 ObjectID={a} ctrlKey=0"))
        entry = dict(answer["ObjectList"][0])
        self.assertEqual(answer["Group"], [(k, v) for k, v in entry.items() if k in "xywh"])
        self.assertNotIn("isLinked", entry)
        self.assertEqual(len(entry["LinkedObjectsList"]), 1)
        self.assertEqual(entry["VarFManType"], "Normal")
        entry = dict(dict(self.web(f"CMD=1200 ObjectID={c} ctrlKey=0"))["ObjectList"][0])
        self.assertEqual((entry["isLinked"], entry["ObjectLinkedInfo"], entry["LinkedObjectsList"]),
                         (1, [("x", 0), ("y", 0), ("w", 0), ("h", 0)], []))
        entry = dict(dict(self.web(f"CMD=1200 ObjectID={d} ctrlKey=0"))["ObjectList"][0])
        self.assertEqual(entry["VarFManType"], "Counter")

    # ---- selection
    def test_select_by_identifier_toggles_with_ctrl(self):
        self.new_project("Select/a")
        a = self.text(0, 0, "A")
        b = self.text(40, 0, "B")
        steps = [
            ("only A", f"ObjectID={a} ctrlKey=0", [a]),
            ("add B", f"ObjectID={b} ctrlKey=1", [a, b]),
            ("take A out", f"ObjectID={a} ctrlKey=1", [b]),
            ("take B out: empty", f"ObjectID={b} ctrlKey=1", None),
            ("unknown object", "ObjectID=9 ctrlKey=0", None),
        ]
        for name, values, ids in steps:
            with self.subTest(name):
                answer = self.web(f"CMD=1200 {values}")
                if ids is None:
                    self.assertEqual(answer, NO_OBJECT)
                else:
                    self.assertEqual(answer, self.group())
                    self.assertEqual(self.selected(), ids)

    def test_select_by_point_and_area(self):
        self.new_project("Select/b")
        a = self.rectangle(0, 0, 30, 20)
        b = self.rectangle(10, 5, 40, 25)
        c = self.rectangle(60, 40, 80, 50)
        steps = [
            ("click on the overlap: the first after the current", f"x=15 y=10 x2=-1 y2=-1 ctrlKey=0 ObjectID={a}", [b]),
            ("the next click cycles", f"x=15 y=10 x2=-1 y2=-1 ctrlKey=0 ObjectID={b}", [a]),
            ("without a current object", "x=70 y=45 x2=-1 y2=-1 ctrlKey=0", [c]),
            ("an area", "x=0 y=0 x2=45 y2=30 ctrlKey=0", [a, b]),
            ("an empty point", "x=100 y=60 x2=-1 y2=-1 ctrlKey=0", None),
            ("select C again", "x=70 y=45 x2=-1 y2=-1 ctrlKey=0", [c]),
            ("ctrl-click on the last selected object", f"x=70 y=45 x2=-1 y2=-1 ctrlKey=1 ObjectID={b}", None),
        ]
        for name, values, ids in steps:
            with self.subTest(name):
                before = read_bytes(self.work("Object.tmp"))
                answer = self.web(f"CMD=1210 {values}")
                if ids is None:
                    self.assertEqual(answer, NO_OBJECT)
                    self.assertEqual(read_bytes(self.work("Object.tmp")), before)  # nothing written
                else:
                    self.assertEqual(answer, self.group())
                    self.assertEqual(self.selected(), ids)

    # ---- creation
    def test_create_text_with_and_without_a_field(self):
        self.new_project("Create/a")
        cases = [(0, "Normal", ""), (10, "Counter", "Counter"), (40, "TxtFile", "TxtFile")]
        for vf_type, kind, answered in cases:
            with self.subTest(vf_type=vf_type):
                count = len(self.names())
                lines = self.log_lines()
                answer = self.web(f"CMD=1400 PosX=5 PosY=7 VF_TYPE={vf_type}")
                self.assertEqual(answer, [("Status", "OK"), ("ObjectIDinfo", count), ("VarFManType", answered)])
                info = ET.parse(self.work("Project.tmp")).getroot().findall("Object")[count]
                self.assertEqual((info.get("VarFManType", "Normal"), info.get("x"), info.get("y")),
                                 (kind, "5", "7"))
                self.assertEqual(self.log_lines() - lines, 1 if vf_type == 0 else 2)

    def test_create_image_barcode_shape_special(self):
        self.new_project("Create/b")
        cases = [
            ("image", "CMD=1420 PosX=3 PosY=4", "ImageObject", (3, 4), {}),
            ("barcode", "CMD=1440 PosX=3 PosY=4 VF_TYPE=0", "BarcodeObject", (3, 4), {}),
            ("rectangle", "CMD=1460 ShapeType=0 PosX=3 PosY=4 PosX2=20 PosY2=30", "ShapeObject", (3, 4),
             {"ShapeType": "0"}),
            ("ellipse", "CMD=1460 ShapeType=1 PosX=3.7 PosY=4 PosX2=20 PosY2=30", "ShapeObject", (3, 4),
             {"ShapeType": "1"}),
            ("line", "CMD=1460 ShapeType=2 PosX=3 PosY=4 PosX2=20 PosY2=30", "ShapeObject", (3, 4),
             {"ShapeType": "2"}),
            ("line divider at the top edge", "CMD=1480 SpecialObjectType=0 PosX=40 PosY=17", "SpecialObject",
             (40, 0), {}),
            ("spacer", "CMD=1480 SpecialObjectType=1 PosX=50 PosY=17", "SpecialObject", (50, 0), {}),
        ]
        for name, body, kind, at, attrs in cases:
            with self.subTest(name):
                count = len(self.names())
                answer = self.web(body)
                self.assertEqual(answer[:2], [("Status", "OK"), ("ObjectIDinfo", count)])
                obj = ET.parse(self.work("Project.tmp")).getroot().findall("Object")[count]
                self.assertEqual((obj.get("ObjectType"), int(obj.get("x")), int(obj.get("y"))), (kind,) + at)
                selected = object_file(self.work("Object.tmp"))[1][0]
                for k, v in attrs.items():
                    self.assertEqual(selected.get(k), v)
        # Kinds the manager does not make: nothing sent, nothing answered.
        lines, names = self.log_lines(), self.names()
        for body in ("CMD=1460 ShapeType=3 PosX=1 PosY=1 PosX2=5 PosY2=5", "CMD=1460 ShapeType= PosX=1",
                     "CMD=1480 SpecialObjectType=2 PosX=1 PosY=1", "CMD=1480 SpecialObjectType=-1 PosX=1"):
            with self.subTest(body):
                self.assertEqual(self.web(body), [])
        self.assertEqual((self.log_lines(), self.names()), (lines, names))

    # ---- variable fields
    def test_field_create_clears_the_link_and_the_page_settings(self):
        self.new_project("Field/a")
        self.text(0, 0, "A")
        b = self.text(40, 0, "B", IsLinked=1, LinkedToObject="A")
        tree = ET.parse(self.work("Object.tmp"))
        data = tree.getroot().find("Object").find("EditorData")
        for i in range(15):
            data.set(f"Field{i}", f"v{i}")
        tree.write(self.work("Object.tmp"), encoding="UTF-8", xml_declaration=True)
        self.assertEqual(self.send("CMD=1300"), END)
        tmp = self.work("Object.tmp")
        self.assertEqual(xpath(tmp, "string(//Object/@LinkedToObject)"), "A")
        answer = self.web(f"CMD=1500 ObjectID={b} VF_TYPE=20")
        self.assertEqual(answer, [("Status", "OK"), ("VarFManType", "UnivDateTime")])
        self.assertTrue(xml_ok(tmp))
        checks = [("IsLinked", ""), ("LinkedToObject", "")] + [(f"EditorData/@Field{i}", "") for i in range(10)]
        for attr, value in checks:
            path = f"//Object/{attr}" if attr.startswith("EditorData") else f"//Object/@{attr}"
            self.assertEqual(xpath(tmp, f"string({path})"), value, attr)
            self.assertEqual(xpath(tmp, f"count({path})"), "1", attr)
        self.assertEqual(xpath(tmp, "string(//Object/EditorData/@Field14)"), "v14")
        # Without VF_TYPE the field goes.
        self.assertEqual(self.web(f"CMD=1500 ObjectID={b}"), [("Status", "OK"), ("VarFManType", "")])

    def test_field_reset_by_selector(self):
        self.new_project("Field/b")
        tmp = self.work("Object.tmp")
        self.assertEqual(self.web("CMD=1400 PosX=0 PosY=0 VF_TYPE=10")[0], ("Status", "OK"))
        self.assertEqual(self.web("CMD=1400 PosX=0 PosY=30 VF_TYPE=40")[0], ("Status", "OK"))
        counter, textfile = 0, 1
        cases = [
            ("counter", counter, "10 StartValue1=5 StartValue2=6 StartValue3=7",
             {"StartVal_1": "5", "StartVal_2": "6", "StartVal_3": "7"}, ["LineStartVal"]),
            ("text file", textfile, "20 LineStartVal=12", {"LineStartVal": "12"}, ["StartVal_1"]),
            ("another selector writes nothing", textfile, "30 LineStartVal=99", {"LineStartVal": "12"}, []),
        ]
        for name, obj, values, expected, absent in cases:
            with self.subTest(name):
                self.assertEqual(self.send("CMD=1200", f"ObjectID={obj}", "Ctrl=0"), END)
                lines = self.log_lines()
                self.assertEqual(self.web(f"CMD=1505 ObjectID={obj} SelectedObjectVFType={values}"), [])
                self.assertEqual(self.log_lines() - lines, 1)
                self.assertTrue(xml_ok(tmp))
                field = ET.parse(tmp).getroot().find("Object").find("VariableFManager")
                for k, v in expected.items():
                    self.assertEqual(field.get(k), v, k)
                for k in absent:
                    self.assertIsNone(field.get(k), k)

    # ---- deleting and reordering
    def eight(self, name):
        self.new_project(name)
        names = [f"N{i}" for i in range(8)]
        for i, n in enumerate(names):
            self.text(i * 12, 0, n)
        return names

    def test_delete_lists(self):
        cases = [
            ("2,7,4", "OK", {2, 7, 4}),
            ("2,2", "OK", {2}),
            ("2,7,", "OK", {2, 7}),
            ("", None, set()),
            ("a", "Error", set()),
            ("7x", "Error", set()),
            ("2,,5", "OK", {2, 5}),
        ]
        for i, (ids, status, deleted) in enumerate(cases):
            with self.subTest(ids=ids):
                names = self.eight(f"Delete/{i}")
                lines = self.log_lines()
                answer = self.web(f"CMD=1900 ObjectID={ids} moveToTrash=0")
                self.assertEqual(answer, [("Status", status)] if status else [])
                self.assertEqual(self.names(), [n for k, n in enumerate(names) if k not in deleted])
                self.assertEqual(self.log_lines() - lines, len(deleted))

    def test_delete_into_the_trash(self):
        self.eight("Delete/trash")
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
        names = self.eight("Reorder/a")
        self.assertEqual(self.web("CMD=1910 ObjectID=0 ObjectID_New=5"), OK)
        self.assertEqual(self.names(), names[1:6] + ["N0"] + names[6:])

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


class RecordingPeer:
    """Plays the manager on its socket: answers every request with `reply`, records
    each request and the object file as it stands when the request arrives."""

    def __init__(self, path, object_file, reply):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(8)
        self.object_file = object_file
        self.reply = reply
        self.requests = []  # (request bytes, object file bytes, object file mode)
        self.stopping = False
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            if self.stopping:
                conn.close()
                return
            with conn:
                conn.settimeout(10)
                data = b""
                while not data.endswith(b"__END__\n"):
                    piece = conn.recv(4096)
                    if not piece:
                        break
                    data += piece
                try:
                    st = os.stat(self.object_file)
                    self.requests.append((data, read_bytes(self.object_file), stat.S_IMODE(st.st_mode)))
                except FileNotFoundError:
                    self.requests.append((data, None, None))
                conn.sendall(self.reply)

    def commands(self):
        return [r[0].split(b"\n")[0].decode() for r in self.requests]

    def close(self):
        self.stopping = True
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.sock.getsockname())
        self.thread.join(20)
        path = self.sock.getsockname()
        self.sock.close()
        os.remove(path)


class ScriptedManagerTest(unittest.TestCase):
    """The gateway run as the web server runs it, against a stand-in for the manager."""

    def setUp(self):
        self.m = Manager()
        write_users(self.m.root)
        set_lock(self.m.root, LOCK)
        self.work = self.m.workdir
        self.object_path = os.path.join(self.work, "Object.tmp")
        self.env = {"ALLUSERSPROFILE": self.m.profile, "TVQ_SYSROOT": self.m.sysroot, "REMOTE_ADDR": "127.0.0.1"}
        self.peer = None

    def tearDown(self):
        if self.peer:
            self.peer.close()
        self.m.close()

    def run_gateway(self, body, reply):
        self.peer = RecordingPeer(self.m.socket_path, self.object_path, reply)
        rc, out, err = cgi(body, env=self.env)
        self.peer.close()
        self.peer_commands = self.peer.commands()
        self.requests = self.peer.requests
        self.peer = None
        self.assertEqual(rc, 0, err)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark.encode(), err)
        return answer_json(out)

    def write(self, name, text, mode=0o660):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def test_failed_creation_sends_nothing_after_it(self):
        self.write("Object.tmp", '<TVQ_PrinterProjectObject><Object ObjectIDinfo="0"/></TVQ_PrinterProjectObject>')
        error = b"Status=Error\n__END__\n"
        cases = [
            ("text with a counter", "CMD=1400 PosX=1 PosY=2 VF_TYPE=10", error, ["CMD=1400"], {}),
            ("barcode with a date", "CMD=1440 PosX=1 PosY=2 VF_TYPE=20", error, ["CMD=1440"], {}),
            ("shape", "CMD=1460 ShapeType=1 PosX=1 PosY=2 PosX2=5 PosY2=6", error, ["CMD=1460"], {}),
            ("special", "CMD=1480 SpecialObjectType=1 PosX=1 PosY=2", error, ["CMD=1480"], {}),
            ("bad shape type", "CMD=1460 ShapeType=3 PosX=1 PosY=2 PosX2=5 PosY2=6", b"__END__\n", [], {}),
            ("bad special type", "CMD=1480 SpecialObjectType=2 PosX=1 PosY=2", b"__END__\n", [], {}),
            ("text with a counter, answered", "CMD=1400 PosX=1 PosY=2 VF_TYPE=10", b"__END__\n",
             ["CMD=1400", "CMD=1500"], {"Status": "OK", "ObjectIDinfo": 0, "VarFManType": ""}),
            ("shape, answered", "CMD=1460 ShapeType=2 PosX=1.5 PosY=2 PosX2=5 PosY2=6", b"__END__\n",
             ["CMD=1460", "CMD=1300"], {"Status": "OK", "ObjectIDinfo": 0}),
        ]
        for name, body, reply, sent, answer in cases:
            with self.subTest(name):
                self.assertEqual(self.run_gateway(body, reply), answer)
                self.assertEqual(self.peer_commands, sent)
        # What the requests carried.
        self.run_gateway("CMD=1460 ShapeType=2 PosX=1.5 PosY=2 PosX2=5 PosY2=6", b"__END__\n")
        self.assertEqual(self.requests[0][0], b"CMD=1460\nPOS='1 2'\nPOS2='5 6'\nShapeType=2\n__END__\n")
        self.assertEqual(self.requests[1][0], b"CMD=1300\nObjectID=0\n__END__\n")
        self.run_gateway("CMD=1400 PosX=1 PosY=2 VF_TYPE=40", b"__END__\n")
        self.assertEqual(self.requests[1][0], b"CMD=1500\nObjectID=-1\nVF_TYPE=40\n__END__\n")
        self.run_gateway("CMD=1480 SpecialObjectType=0 PosX=40 PosY=17", b"__END__\n")
        self.assertEqual(self.requests[0][0], b"CMD=1480\nPOS='40 0'\nObjectType=0\n__END__\n")
        self.run_gateway("CMD=1210 x=3 y=4 x2=-1 y2=-1 ctrlKey=1 ObjectID=2", b"Status=Error:No object\n__END__\n")
        self.assertEqual(self.requests[0][0],
                         b'CMD=1210\nPOS="3 4"\nPOS2="-1 -1"\nCtrl=1\nObjectID=2\n__END__\n')

    def test_selection_error_answers_no_group(self):
        self.write("Object.tmp", '<TVQ_PrinterProjectObject><Object ObjectIDinfo="0"/></TVQ_PrinterProjectObject>')
        self.write("Project.tmp", "<TVQ_PrinterProject/>")
        cases = [
            ("1200", "CMD=1200 ObjectID=1 ctrlKey=0", b"Status=Error\n__END__\n", {"Status": "Error"}),
            ("1210", "CMD=1210 x=1 y=1 x2=-1 y2=-1 ctrlKey=0", b"Status=Error\n__END__\n", {"Status": "Error"}),
            ("20085", "CMD=20085 Mode=left", b"Status=Error\n__END__\n", {"Status": "Error"}),
            ("1910", "CMD=1910 ObjectID=1 ObjectID_New=0", b"Status=Error\n__END__\n", {}),
            ("1500", "CMD=1500 ObjectID=1 VF_TYPE=10", b"Status=Error\n__END__\n", {}),
        ]
        for name, body, reply, answer in cases:
            with self.subTest(name):
                self.assertEqual(self.run_gateway(body, reply), answer)

    def test_cancel_writes_the_backup_for_the_manager(self):
        backup = self.write("ObjectBackup.tmp", '<TVQ_PrinterProjectObject><Group x="1" y="2" w="3" h="4"/>'
                            '<Object ObjectIDinfo="0" x="1" y="2" w="3" h="4"/></TVQ_PrinterProjectObject>\n',
                            0o644)
        self.write("Object.tmp", "<TVQ_PrinterProjectObject/>", 0o666)
        self.write("Project.tmp", "<TVQ_PrinterProject/>")
        answer = self.run_gateway("CMD=20081 ObjectID=0", b"__END__\n")
        self.assertEqual(self.peer_commands, ["CMD=1300"])
        self.assertEqual(self.requests[0][0], b"CMD=1300\nObjectID=0\n__END__\n")
        self.assertEqual(self.requests[0][1], read_bytes(backup))
        self.assertEqual(self.requests[0][2], 0o660)
        self.assertEqual(answer["Status"], "OK")
        self.assertEqual(answer["Group"], {"x": 1, "y": 2, "w": 3, "h": 4})
        # Refused by the manager: the error, no group.
        self.assertEqual(self.run_gateway("CMD=20081 ObjectID=0", b"Status=Error\n__END__\n"), {"Status": "Error"})
        # Without a backup: nothing sent.
        os.remove(backup)
        self.assertEqual(self.run_gateway("CMD=20081 ObjectID=0", b"__END__\n"), {})
        self.assertEqual(self.peer_commands, [])

    def test_align_arithmetic(self):
        self.write("Project.tmp", '<TVQ_PrinterProject><ProjectSettings w="201" h="50"/></TVQ_PrinterProject>')
        objects = [(7, 5, 121), (9, 6, 50), (11, 7, 300), (0, 8, 201), (3, 9, 0)]
        text = "".join(f'<Object x="{x}" y="{y}" w="{w}" h="4"/>' for x, y, w in objects)
        for mode in ("left", "right", "center"):
            with self.subTest(mode):
                self.write("Object.tmp", f'<TVQ_PrinterProjectObject><Group x="0" y="5" w="9" h="9"/>{text}'
                                         "</TVQ_PrinterProjectObject>")
                self.run_gateway(f"CMD=20085 Mode={mode}", b"__END__\n")
                self.assertEqual(self.peer_commands, ["CMD=1300"])
                self.assertEqual(self.requests[0][0], b"CMD=1300\nObjectID=-1\n__END__\n")
                root = ET.fromstring(self.requests[0][1])
                self.assertEqual(root.find("Group").attrib, {"x": "0", "y": "5", "w": "9", "h": "9"})
                got = [(int(o.get("x")), int(o.get("y"))) for o in root.findall("Object")]
                want = [({"left": 0, "right": 201 - w}.get(mode, int((201 - w) / 2)), y) for _, y, w in objects]
                self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()
