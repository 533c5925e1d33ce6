"""Web command 1300 through the real Apache against the real manager: the manager
loads what the gateway wrote, the answer carries its rewritten files, previews of
date-time and counter fields, the name check, "Coords" on a two-object selection,
and a refused caller."""
import json
import os
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ET

from changeobject import body, fonts, head, text_values
from gatewayfixtures import NOT_LOGGED_IN, set_lock, write_users
from objectfiles import object_file, short_info_objects
from test_editor_barcodes import decode
from tvqgateway import GatewayTestCase
from tvqmanager import END

IMAGE_FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                              "manager", "ProjectManager", "tests", "fixtures", "image")
TRACE = "(Editor Manager) Command: "
SANITIZER_MARKS = ("Sanitizer", "runtime error:")

NAMED_TEXTS = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="200" h="64"/>
""" + "".join(
    f'  <Object ObjectType="TextObject" ObjectName="{name}" x="{10 * i}" y="0" w="10" h="16" AutoSize="1" '
    f'Text="{name}" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16"/>\n'
    for i, name in enumerate(["A", "B", "Twin", "Twin"])) + "</TVQ_PrinterProject>\n"

TWO_RECTANGLES = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="200" h="64"/>
  <Object ObjectType="ShapeObject" ObjectName="R1" ShapeType="0" x="10" y="10" w="40" h="20" LineWidth="1"/>
  <Object ObjectType="ShapeObject" ObjectName="R2" ShapeType="0" x="70" y="40" w="40" h="20" LineWidth="1"/>
</TVQ_PrinterProject>
"""


def counter_values(first_format, start=7, mode=2):
    """Counter 1 visible (start value, start mode, page format), counters 2 and 3 hidden."""
    values = []
    for k in (1, 2, 3):
        values += [(f"Visible{k}", int(k == 1)), (f"Min{k}", 0), (f"Max{k}", 99999),
                   (f"StartVal{k}", start if k == 1 else 0), (f"Step{k}", 1), (f"Length{k}", 5),
                   (f"Suffix{k}", "kg" if k == 1 else ""), (f"StartMode{k}", mode if k == 1 else 0),
                   (f"FillIn{k}", 1), (f"Event{k}", 0), (f"FormattingString_{k}", first_format if k == 1 else "d")]
    return values + [("AdvancedSettings", 0), ("CascadeDir", 0)]


def date_time_values(formatting):
    return [("DateEnabled", 1), ("DateSeparator", "."), ("DateFormat", "yyyy"), ("DateOffset", 0),
            ("TimeOffset", 0), ("TimeEnabled", 0), ("TimeSeparator", ":"), ("TimeFormat", ""),
            ("DateTimeVFOrder", 0), ("FormattingString", formatting), ("AdvancedFormattingString", 0),
            ("AdvancedSettings", 0)]


class ChangeObjectWithManagerTest(GatewayTestCase):
    users = staticmethod(write_users)
    manager_args = ["-i100"]  # level 100 traces every command

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        images = os.path.join(cls.m.root, "images")
        os.makedirs(images, exist_ok=True)
        shutil.copy(os.path.join(IMAGE_FIXTURES, "pattern.png"), images)

    def setUp(self):
        set_lock(self.m.root, "127.0.0.1\nanna\n5")

    def tearDown(self):
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)
        self.assertIsNone(self.m.proc.poll())

    def work(self, name):
        return os.path.join(self.m.workdir, name)

    def send(self, *lines):
        self.assertEqual(self.m.send(*lines), END, lines)

    def new_project(self, *create):
        self.send("CMD=1000", f"ProjectPath=projects/Change/{self._testMethodName}{len(create)}")
        if create:
            self.send(*create)

    def open_project(self, name, text):
        with open(os.path.join(self.m.root, "projects", name + ".prj"), "w") as f:
            f.write(text)
        self.send("CMD=1010", f"ProjectPath=projects/{name}.prj")

    def post(self, text):
        status, data = self.gw.post(text)
        self.assertEqual(status, 200)
        return json.loads(data, object_pairs_hook=list)

    def objects(self):
        return object_file(self.work("Object.tmp"))[1]

    def field(self):
        return dict(ET.parse(self.work("Object.tmp")).getroot().find("Object/VariableFManager").attrib)

    def traces(self):
        return self.m.log().count(TRACE)

    def read(self, name):
        with open(self.work(name), "rb") as f:
            return f.read()

    def test_text_object_end_to_end(self):
        self.new_project("CMD=1400", "POS=4 4")
        answer = dict(self.post(body(text_values("Normal", name="Headline", script=""))))
        obj = self.objects()[0]
        expected = {"ObjectName": "Headline", "Text": "100%25", "FontName": "fonts/Default/Font_16x10.xml",
                    "FontSize": "24", "FontSizeY": "24", "RowMultiply": "1", "LetterSpacing": "2", "LineSpacing": "3",
                    "MustEdit": "1", "AutoSize": "1", "ObjectRotate": "90", "Transparent": "1", "x": "3", "y": "4"}
        self.assertEqual({k: obj.get(k) for k in expected}, expected)
        # The manager sized the object for its text; the request's 50x20 is gone.
        w, h = int(obj["w"]), int(obj["h"])
        self.assertNotEqual((w, h), (50, 20))
        info = short_info_objects(self.work("Project.tmp"))[0]
        self.assertEqual((info["ObjectName"], info["x"], info["y"], int(info["w"]), int(info["h"])),
                         ("Headline", "3", "4", w, h))
        self.assertEqual(answer["Status"], "OK")
        self.assertEqual(dict(answer["Group"]), {"x": 3, "y": 4, "w": w, "h": h})
        self.assertEqual((answer["FontSize"], answer["FontSizeY"]), (int(obj["FontSize"]), int(obj["FontSizeY"])))
        editor = ET.parse(self.work("Object.tmp")).getroot().find("Object/EditorData")
        self.assertEqual(editor.get("Field14"), "1")

    def test_other_kinds_end_to_end(self):
        image = head("ImageObject", "Normal", "Picture", "10x10", "3x5") + [
            ("AutoSize", 2), ("ObjectRotate", 0), ("Transparent", 1), ("ImagePath", "images/pattern.png")]
        rectangle = head("ShapeObject", "Normal", "Frame", "40x10", "20x30") + [
            ("Transparent", 1), ("LineWidth", 3), ("ShapeType", 0), ("Filled", 1), ("Invert", 0)]
        line = head("ShapeObject", "Normal", "Rule", "40x10", "20x30") + [
            ("Transparent", 1), ("LineWidth", 3), ("ShapeType", 2), ("LineType", 1), ("Invert", 0)]
        spacer = head("SpecialObject", "Normal", "Gap", "5x12", "100x0") + [("Space", 7)] + fonts(16, 16, 0) + [
            ("MustEdit", 0), ("AutoSize", 1), ("ObjectRotate", 0), ("Transparent", 1)]
        barcode = head("BarcodeObject", "Normal", "Code", "400x150", "10x20") + fonts(16, 16, 0) + [
            ("MustEdit", 0), ("AutoSize", 0), ("ObjectRotate", 0), ("Transparent", 1), ("BarcodeType", "In:13(13)"),
            ("AutoAdjustText", 1), ("Signature", 1), ("Text", "590123412345"), ("BorderSize", 0),
            ("BorderType", 0), ("SubType", 4)]
        # (kind, creating command, request values, attributes of the manager's rewritten object)
        cases = [
            ("image", ("CMD=1420", "POS=3 5"), image,
             {"ObjectName": "Picture", "ImagePath": "images/pattern.png", "TransformMode": "1", "x": "3"}),
            ("filled rectangle", ("CMD=1460", "POS=20 30", "POS2=60 40", "ShapeType=0"), rectangle,
             {"ObjectName": "Frame", "Filled": "1", "LineWidth": "0", "w": "40", "h": "10"}),
            ("line", ("CMD=1460", "POS=20 30", "POS2=60 40", "ShapeType=2"), line,
             {"ObjectName": "Rule", "Filled": "0", "LineWidth": "3"}),
            ("spacer", ("CMD=1480", "POS=100 0", "ObjectType=1"), spacer,
             {"ObjectName": "Gap", "Space": "7", "x": "100", "y": "0"}),
            ("barcode", ("CMD=1440", "POS=10 20"), barcode,
             {"ObjectName": "Code", "BarcodeID": "In:13(13)", "Text": "590123412345", "SubType": "3"}),
        ]
        for name, create, values, expected in cases:
            with self.subTest(name):
                self.new_project(*create)
                answer = self.post(body(values))
                self.assertEqual(answer[0], ("Status", "OK"))
                obj = self.objects()[0]
                self.assertEqual({k: obj.get(k) for k in expected}, expected)
                self.assertEqual(short_info_objects(self.work("Project.tmp"))[0]["ObjectName"], expected["ObjectName"])
                if name == "barcode":
                    self.assertIn("EAN-13:5901234123457", decode(self.work("Object.prv")))

    def test_previews_and_font_sizes(self):
        year = subprocess.run(["date", "+%Y"], capture_output=True, text=True, check=True).stdout.strip()
        # (field, its selector for 1500, its values, the preview)
        cases = [
            ("UnivDateTime", 20, date_time_values("%Y"), year),
            ("Counter", 10, counter_values("05ldkg"), "%05ldkg" % 7),
        ]
        for field, selector, values, preview in cases:
            with self.subTest(field):
                self.new_project("CMD=1400", "POS=4 4")
                self.send("CMD=1500", "ObjectID=-1", f"VF_TYPE={selector}")
                answer = self.post(body(text_values(field, name=f"{field} 1", script="") + values))
                self.assertEqual([k for k, _ in answer],
                                 ["Status", "Group", "ObjectList", "Preview", "FontSize", "FontSizeY"])
                answer = dict(answer)
                self.assertEqual(answer["Preview"], preview)
                obj = self.objects()[0]
                self.assertEqual((answer["FontSize"], answer["FontSizeY"]), (int(obj["FontSize"]), int(obj["FontSizeY"])))

    def test_hostile_counter_format_renders_an_empty_counter(self):
        self.new_project("CMD=1400", "POS=4 4")
        self.send("CMD=1500", "ObjectID=-1", "VF_TYPE=10")
        answer = dict(self.post(body(text_values("Counter", name="Counter 1", script="") + counter_values("%s%n"))))
        self.assertEqual((answer["Status"], answer["Preview"]), ("OK", ""))
        self.assertEqual(self.field()["FormattingString_1"], "%%s%n")
        self.assertEqual(self.m.send("CMD=1510", "ObjectID=0"), b"Preview=\n" + END)

    def test_com_port_field_end_to_end(self):
        self.new_project("CMD=1400", "POS=4 4")
        self.send("CMD=1500", "ObjectID=-1", "VF_TYPE=30")
        values = [("Port", "Bluetooth"), ("Baud", "9600"), ("BitCount", 8), ("OnPrintStart", ""),
                  ("OnDataProcess", ""), ("OnPrintFinish", ""), ("Prefix", ""), ("Suffix", ""),
                  ("SendingMsgsFormat", 0), ("DataBuffering", 1), ("NoDataAction", 0), ("MaxRepeatCount", 0),
                  ("ScriptName", ""), ("FormattingString", "%ls"), ("AdvancedSettings", 0),
                  ("CommunicationType", 0), ("ASCIICode", 1), ("ReadyToPrintAfter", 2), ("Separator", ","),
                  ("SeparatorASCIICode", 0), ("separatorDataCount", 3)] + [
                     (f"separatorObject{i}", {1: "A", 2: "B"}.get(i, "")) for i in range(1, 13)]
        answer = self.post(body(text_values("ComPort", name="ComPort 1", script="") + values))
        self.assertEqual(answer[0], ("Status", "OK"))
        field = self.field()
        expected = {"CommunicationType": "0", "ReadyToPrintAfter": "4", "Separator": "44", "SeparatorDataCount": "3",
                    "Object1": "A", "Object2": "B", "Baud": "9600"}
        self.assertEqual({k: field.get(k) for k in expected}, expected)

    def test_name_check(self):
        self.open_project("Names", NAMED_TEXTS)
        # (case, selected object, new name, passes)
        cases = [
            ("own name", 0, "A", True),
            ("another object's name", 0, "B", False),
            ("a name shared with the object behind", 2, "Twin", False),
            ("a new name", 1, "C", True),
        ]
        for name, selected, new_name, passes in cases:
            with self.subTest(name):
                self.send("CMD=1200", f"ObjectID={selected}", "Ctrl=0")
                before, traced = self.read("Object.tmp"), self.traces()
                answer = self.post(body(text_values("Normal", name=new_name, script="", text="t", rotate=0),
                                        object_id=selected))
                if passes:
                    self.assertEqual(answer[0], ("Status", "OK"))
                    self.assertEqual(short_info_objects(self.work("Project.tmp"))[selected]["ObjectName"], new_name)
                else:
                    self.assertEqual(answer, [("Status", "NameError")])
                    self.assertEqual(self.read("Object.tmp"), before)
                    self.assertEqual(self.traces(), traced)

    def test_coords_moves_and_widens_each_object(self):
        self.open_project("Coords", TWO_RECTANGLES)
        self.send("CMD=1200", "ObjectID=0", "Ctrl=0")
        self.send("CMD=1200", "ObjectID=1", "Ctrl=1")
        group, _ = object_file(self.work("Object.tmp"))
        self.assertEqual(group, {"x": "10", "y": "10", "w": "100", "h": "50"})
        answer = self.post("CMD=1300 SendCmdOnly=0 ObjectID=1 Mode=Coords x=20 y=10 w=120 h=50")
        self.assertEqual(answer[0], ("Status", "OK"))
        self.assertEqual(dict(answer[1][1]), {"x": 20, "y": 10, "w": 120, "h": 50})
        boxes = [tuple(int(o[k]) for k in "xywh") for o in short_info_objects(self.work("Project.tmp"))]
        self.assertEqual(boxes, [(20, 10, 60, 20), (80, 40, 60, 20)])

    def test_refused_without_the_lock(self):
        self.new_project("CMD=1400", "POS=4 4")
        set_lock(self.m.root, None)
        before, traced = self.read("Object.tmp"), self.traces()
        answer = self.post(body(text_values("Normal", script="")))
        self.assertEqual(answer, [("Status", NOT_LOGGED_IN["Status"])])
        self.assertEqual((self.read("Object.tmp"), self.traces()), (before, traced))


if __name__ == "__main__":
    unittest.main()
