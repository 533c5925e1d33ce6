"""Object web commands through Apache and the gateway against the real manager: the
group answer, selection, creation and variable fields."""
import unittest
import xml.etree.ElementTree as ET

from objectfiles import object_file, read_bytes, xml_ok
from objectweb import ObjectWebTestCase, xpath
from tvqmanager import END

NO_OBJECT = [("Status", "No object")]
OK = [("Status", "OK")]


class GatewayObjectsTest(ObjectWebTestCase):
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

if __name__ == "__main__":
    unittest.main()
