"""Web command 1300 through the real Apache against a stand-in manager that keeps the
object file as the gateway wrote it: the values each object type and field type
reads, the attributes written and their order, the name check, "Coords", the other
modes and the failures."""
import json
import os
import unittest
import xml.etree.ElementTree as ET

from batchstandin import ERROR
from changeobject import KeepingPeer, attributes, body, fonts, head, shared_write, text_values
from gatewayfixtures import NOT_LOGGED_IN, set_lock, write_users
from printersocketstandin import connect_error
from tvqgateway import Gateway
from tvqmanager import Manager

OBJECT = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProjectObject>
  <Group x="4" y="5" w="50" h="20"/>
  <Object ObjectIDinfo="{id}" ObjectType="{type}"><VariableFManager VarFManType="{field}"/><EditorData/></Object>
</TVQ_PrinterProjectObject>
"""
PROJECT = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings w="200" h="64"/>
  <PrintingParams Pressure="35"/>
  <Object ObjectName="Text 1" ObjectIDinfo="0" x="4" y="5" w="50" h="20" LinkedToObject=""/>
  <Object ObjectName="Other" ObjectIDinfo="1" x="0" y="0" w="5" h="5" LinkedToObject=""/>
  <Object ObjectName="Twin" ObjectIDinfo="2" x="0" y="0" w="5" h="5" LinkedToObject=""/>
  <Object ObjectName="Twin" ObjectIDinfo="3" x="0" y="0" w="5" h="5" LinkedToObject=""/>
</TVQ_PrinterProject>
"""
TWO_OBJECTS = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProjectObject>
  <Group x="10" y="10" w="100" h="50"/>
  <Object ObjectIDinfo="0" ObjectType="ShapeObject" x="10" y="10" w="40" h="20"/>
  <Object ObjectIDinfo="1" ObjectType="ShapeObject" x="60" y="30" w="50" h="30"/>
</TVQ_PrinterProjectObject>
"""
PREVIEW = b"Preview=2026\n__END__\n"
OBJECT_XPATH = "/TVQ_PrinterProjectObject/Object[1]"
FIELD_XPATH = OBJECT_XPATH + "/VariableFManager"
EDITOR_XPATH = OBJECT_XPATH + "/EditorData"
SANITIZER_MARKS = ("Sanitizer", "runtime error:")


def box(x=3, y=4, w=50, h=20):
    return [("x", str(x)), ("y", str(y)), ("w", str(w)), ("h", str(h))]


def written(pairs):
    return [(k, str(v)) for k, v in pairs]


def no_font(transparent):
    return written([("RowMultiply", 0), ("LetterSpacing", 0), ("FontSize", 0), ("FontName", "fonts/"),
                    ("Transparent", transparent)]) + box() + [("Printable", "1"), ("FontSizeY", "0")]


def text_written(field, constrain=1):
    attrs = written([("ObjectName", "Text 1"), ("RowMultiply", 1), ("LetterSpacing", 2), ("FontSize", 24),
                     ("FontName", "fonts/Default/Font_16x10.xml"), ("Transparent", 1)]) + box()
    attrs += written([("Printable", 1), ("LineSpacing", 3), ("ExternalScript", "s.php"),
                      ("FontSizeY", 24 if constrain else 10)])
    if field != "ComPort":
        attrs.append(("MustEdit", "1"))
    attrs += written([("AutoSize", 1), ("ObjectRotate", 90)])
    if field == "Normal":
        attrs += written([("Text", "100%25"), ("IsLinked", 0), ("LinkedToObject", "")])
    return attrs


def barcode_values(kind):
    return head("BarcodeObject", "Normal", "Barcode 1") + fonts(size=16, size_y=16, constrain=0) + [
        ("MustEdit", 0), ("AutoSize", 0), ("ObjectRotate", 0), ("Transparent", 1), ("BarcodeType", kind),
        ("AutoAdjustText", 1), ("Signature", 0), ("Text", "12"), ("BorderSize", 2), ("BorderType", 1),
        ("SubType", 4)]


class ChangeObjectTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # No manager runs: the stand-in listens on its socket.
        cls.m = Manager()
        cls.gw = Gateway(cls.m).prepare()
        write_users(cls.m.root)
        cls.gw.start()
        cls.work = os.path.join(cls.m.root, "tmp", "editor")
        with open(os.path.join(cls.m.root, "etc", "static", "Barcode-config.xml"), "rb") as f:
            cls.ean2 = ET.fromstring(f.read()).find("Barcode[@BarcodeID='Ex:13(2)']")

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()
        cls.m.close()

    def setUp(self):
        set_lock(self.m.root, "127.0.0.1\nanna\n5")
        shared_write(self.file("Project.tmp"), PROJECT)
        self.peer = KeepingPeer(self.m.root, {1510: PREVIEW})

    def tearDown(self):
        self.peer.close()
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)

    def file(self, name):
        return os.path.join(self.work, name)

    def post(self, text):
        status, data = self.gw.post(text)
        self.assertEqual(status, 200)
        return json.loads(data, object_pairs_hook=list)

    def object_file(self, kind="TextObject", field="Normal", object_id=0):
        shared_write(self.file("Object.tmp"), OBJECT.format(id=object_id, type=kind, field=field))
        with open(self.file("Object.tmp"), "rb") as f:
            return f.read()

    def kept(self, xpath):
        path = self.peer.kept_file(self.m.tmp)
        try:
            return attributes(path, xpath)
        finally:
            os.remove(path)

    def commands(self):
        return self.peer.frames

    def assert_untouched(self, before, answer, expected):
        self.assertEqual(answer, expected)
        with open(self.file("Object.tmp"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(self.commands(), [])

    def test_attributes_of_each_object_type(self):
        ean2 = [("BarcodeName", self.ean2.get("Name")), ("BarcodeID", "Ex:13(2)"), ("Cmd", self.ean2.get("Cmd"))]
        nothing = [("BarcodeName", ""), ("BarcodeID", "Nope"), ("Cmd", "")]
        barcode_common = written([("ObjectName", "Barcode 1"), ("RowMultiply", 1), ("LetterSpacing", 2),
                                  ("FontSize", 16), ("FontName", "fonts/Default/Font_16x10.xml"),
                                  ("Transparent", 1)]) + box() + written(
            [("Printable", 1), ("FontSizeY", 16), ("MustEdit", 0), ("AutoSize", 0), ("ObjectRotate", 0)])
        barcode_tail = written([("Text", "12"), ("Signature", 0), ("AutoAdjustText", 1), ("BorderType", 1),
                                ("BorderSize", 2), ("SubType", 3)])
        image = head("ImageObject", "Normal", "Image 1") + [("AutoSize", 2), ("ObjectRotate", 0),
                                                              ("Transparent", 0), ("ImagePath", "images/p.png")]
        image_attrs = written([("ObjectName", "Image 1")]) + no_font(0) + written(
            [("MustEdit", 0), ("AutoSize", 2), ("ObjectRotate", 0), ("TransformMode", 1),
             ("ImagePath", "images/p.png")])
        image_one = [(k, 1 if k == "AutoSize" else v) for k, v in image]
        image_one_attrs = [(k, "1" if k in ("AutoSize",) else "0" if k == "TransformMode" else v)
                           for k, v in image_attrs]
        rectangle = head("ShapeObject", "Normal", "Rectangle 1") + [
            ("Transparent", 1), ("LineWidth", 3), ("ShapeType", 0), ("Filled", 1), ("Invert", 0)]
        line = head("ShapeObject", "Normal", "Line 1") + [
            ("Transparent", 1), ("LineWidth", 3), ("ShapeType", 2), ("LineType", 1), ("Invert", 1)]
        special = head("SpecialObject", "Normal", "Spacer 1", "5x12", "40x0") + [("Space", 7)] + fonts(
            16, 16, 0, "x.xml") + [("MustEdit", 0), ("AutoSize", 1), ("ObjectRotate", 0), ("Transparent", 1)]
        special_attrs = written([("ObjectName", "Spacer 1"), ("RowMultiply", 1), ("LetterSpacing", 2),
                                 ("FontSize", 16), ("FontName", "fonts/x.xml"), ("Transparent", 1)]) + box(
            40, 0, 5, 12) + written([("Printable", 1), ("FontSizeY", 16), ("Space", 7), ("MustEdit", 0),
                                     ("AutoSize", 1), ("ObjectRotate", 0)])
        # (case, type, request values, object attributes, EditorData attributes, font sizes answered)
        cases = [
            ("text, proportions kept", "TextObject", text_values("Normal"), text_written("Normal"),
             [("Field14", "1")], (24, 24)),
            ("text, free proportions", "TextObject", text_values("Normal", 0), text_written("Normal", 0),
             [("Field14", "0")], (24, 10)),
            ("image, AutoSize 2", "ImageObject", image, image_attrs, [("Field14", "0")], None),
            ("image, AutoSize 1", "ImageObject", image_one, image_one_attrs, [("Field14", "0")], None),
            ("filled rectangle", "ShapeObject", rectangle, written([("ObjectName", "Rectangle 1")]) + no_font(1) +
             written([("Filled", 1), ("LineWidth", 0), ("Invert", 0), ("LineType", 0)]), [("Field14", "0")],
             (0, 0)),
            ("line", "ShapeObject", line, written([("ObjectName", "Line 1")]) + no_font(1) +
             written([("Filled", 0), ("LineWidth", 3), ("Invert", 1), ("LineType", 1)]), [("Field14", "0")],
             (0, 0)),
            ("special", "SpecialObject", special, special_attrs, [("Field14", "0")], (16, 16)),
            ("barcode", "BarcodeObject", barcode_values("Ex:13(2)"), barcode_common + ean2 + barcode_tail,
             [("Field14", "0")], (16, 16)),
            ("unknown barcode", "BarcodeObject", barcode_values("Nope"), barcode_common + nothing + barcode_tail,
             [("Field14", "0")], (16, 16)),
        ]
        for name, kind, values, attrs, editor, sizes in cases:
            with self.subTest(name):
                self.peer.frames.clear()
                self.object_file(kind)
                answer = self.post(body(values))
                self.assertEqual(answer[0], ("Status", "OK"))
                self.assertEqual([k for k, _ in answer], ["Status", "Group", "ObjectList"] +
                                 (["FontSize", "FontSizeY"] if sizes else []))
                if sizes:
                    self.assertEqual((answer[3][1], answer[4][1]), sizes)
                self.assertEqual(self.commands(), [b"CMD=1300\nObjectID=0\n__END__\n"])
                self.assertEqual(self.kept(OBJECT_XPATH), [("ObjectIDinfo", "0"), ("ObjectType", kind)] + attrs)
                self.assertEqual(self.kept(EDITOR_XPATH), editor)

    def test_field_values_and_their_order(self):
        date_time = [("DateEnabled", 1), ("DateSeparator", "."), ("DateFormat", "dd.mm.yy"), ("DateOffset", 2),
                     ("TimeOffset", 30), ("TimeEnabled", 0), ("TimeSeparator", ":"), ("TimeFormat", "hh:mm"),
                     ("DateTimeVFOrder", 1), ("FormattingString", "%d.%m.%y"), ("AdvancedFormattingString", 0),
                     ("AdvancedSettings", 1)]
        date_time_field = [("FormattingString", "%d.%m.%y"), ("DateOffset", "2"), ("TimeOffset", "30")]
        date_time_editor = written([("Field0", 1), ("Field1", 0), ("Field2", 1), ("Field3", "."),
                                    ("Field4", "dd.mm.yy"), ("Field5", ":"), ("Field6", "hh:mm"), ("Field7", 0),
                                    ("Field13", 1)])
        counter, counter_field, counter_editor = [], [], []
        for k in (1, 2, 3):
            v = lambda n: 10 * k + n  # distinct values per counter
            counter += [(f"Visible{k}", k % 2), (f"Min{k}", v(1)), (f"Max{k}", v(2)), (f"StartVal{k}", v(3)),
                        (f"Step{k}", v(4)), (f"Length{k}", v(5)), (f"Suffix{k}", f"s{k}"), (f"StartMode{k}", v(6)),
                        (f"FillIn{k}", v(7)), (f"Event{k}", v(8)), (f"FormattingString_{k}", f"0{k}lds{k}")]
            counter_field += written([(f"Visible_{k}", k % 2), (f"Min_{k}", v(1)), (f"Max_{k}", v(2)),
                                      (f"StartVal_{k}", v(3)), (f"Step_{k}", v(4)), (f"Event_{k}", v(8)),
                                      (f"StartMode_{k}", v(6)), (f"FormattingString_{k}", f"%0{k}lds{k}")])
            f = 3 * (k - 1)
            counter_editor += written([(f"Field{f}", v(5)), (f"Field{f + 1}", f"s{k}"), (f"Field{f + 2}", v(7))])
        counter += [("AdvancedSettings", 1), ("CascadeDir", 2)]
        counter_field.append(("CascadeDir", "2"))
        counter_editor.append(("Field13", "1"))
        com_port = [("Port", "COM2"), ("Baud", "9600"), ("BitCount", 8), ("OnPrintStart", "a"),
                    ("OnDataProcess", "b"), ("OnPrintFinish", "c"), ("Prefix", "<"), ("Suffix", ">"),
                    ("SendingMsgsFormat", 1), ("DataBuffering", 0), ("NoDataAction", 1), ("MaxRepeatCount", 3),
                    ("ScriptName", "f.php"), ("FormattingString", "%ls"), ("AdvancedSettings", 1),
                    ("CommunicationType", 0), ("ASCIICode", 1), ("ReadyToPrintAfter", 20), ("Separator", ","),
                    ("SeparatorASCIICode", 0), ("separatorDataCount", 3)] + [
                       (f"separatorObject{i}", f"T{i}") for i in range(1, 13)]
        com_port_field = written([("Port", "COM2"), ("Baud", "9600"), ("BitCount", 8), ("OnPrintStart", "a"),
                                  ("OnDataProcess", "b"), ("OnPrintFinish", "c"), ("SendingMsgsFormat", 1),
                                  ("DataBuffering", 0), ("NoDataAction", 1), ("MaxRepeatCount", 3),
                                  ("ScriptName", "f.php"), ("FormattingString", "%ls"), ("SeparatorDataCount", 3),
                                  ("CommunicationType", 0), ("ReadyToPrintAfter", 20), ("Separator", 44),
                                  ("Object1", "T1"), ("Object2", "T2")])
        com_port_editor = written([("Field1", "<"), ("Field2", ">"), ("Field3", 1), ("Field4", 0), ("Field13", 1)])
        text_file = [("FilePath", "lines.txt"), ("LineCount", 2), ("LineStep", 3), ("LineMax", 9),
                     ("LineStartValue", 4), ("StartMode", 1)]
        text_file_field = written([("FilePath", "UserPlacesDisk/CustomData/lines.txt"), ("LineCount", 2),
                                   ("LineMax", 9), ("LineStep", 3), ("LineStartVal", 4), ("StartMode", 1)])
        # (field type, its values, VariableFManager attributes after VarFManType, EditorData after Field14)
        cases = [
            ("UnivDateTime", date_time, date_time_field, date_time_editor),
            ("Counter", counter, counter_field, counter_editor),
            ("ComPort", com_port, com_port_field, com_port_editor),
            ("TxtFile", text_file, text_file_field, []),
        ]
        for field, values, field_attrs, editor in cases:
            with self.subTest(field):
                self.peer.frames.clear()
                self.object_file(field=field)
                answer = self.post(body(text_values(field) + values))
                previewed = field in ("UnivDateTime", "Counter")
                self.assertEqual([k for k, _ in answer], ["Status", "Group", "ObjectList"] +
                                 (["Preview"] if previewed else []) + ["FontSize", "FontSizeY"])
                if previewed:
                    self.assertEqual(answer[3], ("Preview", "2026"))
                self.assertEqual(self.commands(), [b"CMD=1300\nObjectID=0\n__END__\n"] +
                                 ([b"CMD=1510\nObjectID=0\n__END__\n"] if previewed else []))
                self.assertEqual(self.kept(OBJECT_XPATH)[2:], text_written(field))
                self.assertEqual(self.kept(FIELD_XPATH), [("VarFManType", field)] + field_attrs)
                self.assertEqual(self.kept(EDITOR_XPATH), [("Field14", "1")] + editor)

    def com_port(self, names=(), **changes):
        """A request with COM-port values, some changed, and the target object names."""
        values = {"Port": "COM2", "Baud": "9600", "BitCount": 8, "OnPrintStart": "", "OnDataProcess": "",
                  "OnPrintFinish": "", "Prefix": "", "Suffix": "", "SendingMsgsFormat": 0, "DataBuffering": 0,
                  "NoDataAction": 0, "MaxRepeatCount": 0, "ScriptName": "", "FormattingString": "%ls",
                  "AdvancedSettings": 0, "CommunicationType": 2, "ASCIICode": 1, "ReadyToPrintAfter": 13,
                  "Separator": "9", "SeparatorASCIICode": 1, "separatorDataCount": 1}
        values.update(changes)
        names = list(names) + [""] * (12 - len(names))
        return body(text_values("ComPort") + list(values.items()) +
                    [(f"separatorObject{i + 1}", n) for i, n in enumerate(names)])

    def test_com_port_rules(self):
        # (CommunicationType, ASCIICode, ReadyToPrintAfter, Separator, SeparatorASCIICode) -> stored values
        cases = [
            ((0, 1, "2", ",", 0), ("4", "44")),
            ((0, 1, "5000", "44", 1), ("1000", "44")),
            ((1, 1, "0", ",", 0), ("1", "44")),
            ((1, 1, "250", ",", 0), ("100", "44")),
            ((2, 0, ";", ",", 0), ("59", "44")),
            ((2, 1, "13", "9", 1), ("13", "9")),
            ((0, 1, "", "9", 1), ("4", "9")),
        ]
        for (kind, code, ready, separator, separator_code), stored in cases:
            with self.subTest(kind=kind, ready=ready, separator=separator):
                self.object_file(field="ComPort")
                answer = self.post(self.com_port(CommunicationType=kind, ASCIICode=code, ReadyToPrintAfter=ready,
                                                 Separator=separator, SeparatorASCIICode=separator_code))
                self.assertEqual(answer[0], ("Status", "OK"))
                field = dict(self.kept(FIELD_XPATH))
                self.assertEqual((field["ReadyToPrintAfter"], field["Separator"]), stored)

    def test_separator_target_objects(self):
        twelve = [f"N{i}" for i in range(1, 13)]
        cases = [
            ("3: A,B", 3, ["A", "B"], ["A", "B"]),
            ("3: A,A", 3, ["A", "A"], None),
            ("13: twelve distinct", 13, twelve, twelve),
            ("13: the twelfth repeats the eleventh", 13, twelve[:11] + ["N11"], None),
            ("13: the twelfth empty", 13, twelve[:11] + [""], None),
            ("4: an empty first, then A,A", 4, ["", "A", "A"], None),
            ("1: no target object", 1, ["A", "B"], []),
        ]
        for name, count, names, objects in cases:
            with self.subTest(name):
                self.peer.frames.clear()
                before = self.object_file(field="ComPort")
                answer = self.post(self.com_port(separatorDataCount=count, names=names))
                if objects is None:
                    self.assert_untouched(before, answer, [("Status", "SeparatorObjectsError")])
                    continue
                self.assertEqual(answer[0], ("Status", "OK"))
                field = self.kept(FIELD_XPATH)
                self.assertEqual([(k, v) for k, v in field if k.startswith("Object")],
                                 [(f"Object{i + 1}", n) for i, n in enumerate(objects)])

    def text_file_request(self, path):
        return body(text_values("TxtFile") + [("FilePath", path), ("LineCount", 1), ("LineStep", 1),
                                              ("LineMax", 1), ("LineStartValue", 0), ("StartMode", 0)])

    def test_text_file_path(self):
        os.makedirs(os.path.join(self.m.root, "UserPlacesDisk", "CustomData"), exist_ok=True)
        for path, stored in (("lines.txt", "UserPlacesDisk/CustomData/lines.txt"), ("", ""), ("../x", None),
                             ("../../etc/var/Users.xml", None)):
            with self.subTest(path=path):
                self.peer.frames.clear()
                before = self.object_file(field="TxtFile")
                answer = self.post(self.text_file_request(path))
                if stored is None:
                    self.assert_untouched(before, answer, [("Status", "Error")])
                else:
                    self.assertEqual(answer[0], ("Status", "OK"))
                    self.assertEqual(dict(self.kept(FIELD_XPATH))["FilePath"], stored)

    def test_name_check(self):
        cases = [
            ("own name", 0, "Text 1", True),
            ("a new name", 0, "Fresh", True),
            ("another object's name", 0, "Other", False),
            ("a name two objects share, the first edited", 2, "Twin", False),
        ]
        for name, object_id, new_name, passes in cases:
            with self.subTest(name):
                self.peer.frames.clear()
                before = self.object_file(object_id=object_id)
                values = text_values("Normal")
                values[2] = ("ObjectName", new_name)
                answer = self.post(body(values, object_id=object_id))
                if passes:
                    self.assertEqual(answer[0], ("Status", "OK"))
                    self.assertEqual(dict(self.kept(OBJECT_XPATH))["ObjectName"], new_name)
                else:
                    self.assert_untouched(before, answer, [("Status", "NameError")])

    def test_coords_moves_and_resizes_the_selection(self):
        shared_write(self.file("Object.tmp"), TWO_OBJECTS)
        answer = self.post("CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=20 y=10 w=120 h=50")
        self.assertEqual(answer[0], ("Status", "OK"))
        self.assertEqual(self.commands(), [b"CMD=1300\nObjectID=0\n__END__\n"])
        boxes = [[int(v) for k, v in self.kept(f"/TVQ_PrinterProjectObject/Object[{i}]") if k in ("x", "y", "w", "h")]
                 for i in (1, 2)]
        self.assertEqual(boxes, [[20, 10, 60, 20], [70, 30, 70, 30]])
        self.assertEqual(self.kept("/TVQ_PrinterProjectObject/Group"), box(10, 10, 100, 50))

    def test_coords_line_off_the_pattern_changes_nothing(self):
        for line in ("CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=20 y=10 h=50 w=120",
                     "CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=20 y=10 w=120",
                     "CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=2O y=10 w=120 h=50",
                     # the second object would move beyond the integer range
                     "CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=2147483647 y=10 w=120 h=50"):
            with self.subTest(line):
                shared_write(self.file("Object.tmp"), TWO_OBJECTS)
                self.assert_untouched(TWO_OBJECTS.encode(), self.post(line), [("Status", "Error")])

    def test_send_only_and_other_modes(self):
        before = self.object_file()
        answer = self.post("CMD=1300 SendCmdOnly=1 ObjectID=0 Mode=Params SelectedObjectType=TextObject")
        self.assertEqual([k for k, _ in answer], ["Status", "Group", "ObjectList"])
        self.assertEqual(self.peer.kept, [before])
        for mode in ("Other", "x" * 3000):
            with self.subTest(mode=mode[:10]):
                self.peer.frames.clear()
                before = self.object_file()
                answer = self.post(f"CMD=1300 SendCmdOnly=0 ObjectID=0 Mode={mode}")
                self.assertEqual([k for k, _ in answer], ["Status", "Group", "ObjectList", "FontSize", "FontSizeY"])
                self.assertEqual((answer[3][1], answer[4][1]), (1, 1))  # the file has no font sizes
                self.assertEqual(self.commands(), [b"CMD=1300\nObjectID=0\n__END__\n"])
                self.assertEqual(ET.tostring(ET.fromstring(self.peer.kept[-1])), ET.tostring(ET.fromstring(before)))

    def test_bad_requests_and_files_change_nothing(self):
        good = text_values("Normal")
        bad_size = [(k, "50" if k == "ObjectSize" else v) for k, v in good]
        bad_position = [(k, "3x4x5" if k == "ObjectPosition" else v) for k, v in good]
        cases = [
            ("size without x", bad_size, None, PROJECT),
            ("position of three numbers", bad_position, None, PROJECT),
            ("no Object element", good, '<?xml version="1.0"?>\n<TVQ_PrinterProjectObject><Group/>'
                                        "</TVQ_PrinterProjectObject>\n", PROJECT),
            ("short-info file missing", good, None, None),
            ("short-info file of another root", good, None, "<Other/>\n"),
        ]
        for name, values, object_text, project in cases:
            with self.subTest(name):
                self.peer.frames.clear()
                before = self.object_file() if object_text is None else object_text.encode()
                shared_write(self.file("Object.tmp"), before)
                if project is None:
                    os.remove(self.file("Project.tmp"))
                else:
                    shared_write(self.file("Project.tmp"), project)
                self.assert_untouched(before, self.post(body(values)), [("Status", "Error")])

    def test_refused_load_and_refused_caller(self):
        self.peer.close()
        self.peer = KeepingPeer(self.m.root, {1300: ERROR})
        self.object_file()
        answer = self.post(body(text_values("Normal")))
        self.assertEqual(answer, [("Status", "Error")])
        self.assertEqual(len(self.commands()), 1)

        self.peer.frames.clear()
        set_lock(self.m.root, None)
        before = self.object_file()
        self.assert_untouched(before, self.post(body(text_values("Normal"))), [("Status", NOT_LOGGED_IN["Status"])])

    def test_no_manager_answers_the_link_failure_alone(self):
        self.peer.close()
        self.object_file()
        answer = self.post(body(text_values("Normal")))
        self.assertEqual(answer, [("Status", connect_error(self.peer.path))])


if __name__ == "__main__":
    unittest.main()
