"""Object commands over the real editor socket: creation, selection by identifier,
point and area, loading "Object.tmp" back, pasting object files, deleting and
reordering, with the work files checked by xmllint and a PNG decoder."""
import os
import re
import sys
import unittest

from objectfiles import (
    BITMAP_FONT_7, BITMAP_FONT_16, box, edit_object_file, edit_project_settings, object_file, png,
    read_bytes, short_info_objects, xml_ok,
)
from tvqmanager import END, SharedManagerTest

ERROR = b"Status=Error\n" + END
NO_OBJECT = b"Status=Error:No object\n" + END

OBJECT_XML = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProjectObject>
  <Group x="0" y="0" w="10" h="10"/>
{objects}
</TVQ_PrinterProjectObject>
"""
TEXT_OBJECT = (
    '  <Object ObjectType="TextObject" ObjectName="{name}" ObjectIDinfo="0" x="{x}" y="{y}" w="10" h="16" '
    'AutoSize="1" Transparent="1" Text="{text}" FontName="' + BITMAP_FONT_16 + '" FontSize="16" FontSizeY="16">'
    "{inner}</Object>"
)


def enclosing(boxes):
    left = min(b[0] for b in boxes)
    top = min(b[1] for b in boxes)
    right = max(b[0] + b[2] for b in boxes)
    bottom = max(b[1] + b[3] for b in boxes)
    return left, top, right - left, bottom - top


class EditorObjectsBase(SharedManagerTest):
    def new_project(self, name):
        self.assertEqual(self.send("CMD=1000", f"ProjectPath=projects/{name}"), END)

    def project_objects(self):
        path = self.work("Project.tmp")
        self.assertTrue(xml_ok(path))
        return short_info_objects(path)

    def add_text(self, x, y, text, font=BITMAP_FONT_16):
        """A new text object (1400), its text and font set through "Object.tmp" and 1300."""
        self.assertEqual(self.send("CMD=1400", f"POS={x} {y}"), END)
        edit_object_file(self.work("Object.tmp"), Text=text, FontName=font)
        self.assertEqual(self.send("CMD=1300"), END)
        _, objects = object_file(self.work("Object.tmp"))
        return int(objects[0]["ObjectIDinfo"])

    def check_selection_files(self, ids):
        """"Object.tmp" names exactly these objects with the rectangle around them, and
        "Object.prv" is a PNG picture of that rectangle's size."""
        tmp, prv = self.work("Object.tmp"), self.work("Object.prv")
        self.assertTrue(xml_ok(tmp))
        group, objects = object_file(tmp)
        self.assertEqual([int(o["ObjectIDinfo"]) for o in objects], ids)
        self.assertEqual(box(group), enclosing([box(o) for o in objects]))
        w, h, _ = png(prv)
        self.assertEqual((w, h), box(group)[2:])
        return objects

    def work_files(self):
        return read_bytes(self.work("Object.tmp")), read_bytes(self.work("Object.prv"))


class CreationTest(EditorObjectsBase):
    KINDS = [
        ("text", ["CMD=1400", "POS=3 5"], "TextObject"),
        ("image", ["CMD=1420", "POS=3 5"], "ImageObject"),
        ("barcode", ["CMD=1440", "POS=3 5"], "BarcodeObject"),
        ("rectangle", ["CMD=1460", "POS=3 5", "POS2=20 30", "ShapeType=0"], "ShapeObject"),
        ("ellipse", ["CMD=1460", "POS=3 5", "POS2=20 30", "ShapeType=1"], "ShapeObject"),
        ("line", ["CMD=1460", "POS=3 5", "POS2=20 30", "ShapeType=2"], "ShapeObject"),
        ("line divider", ["CMD=1480", "POS=3 5", "ObjectType=0"], "SpecialObject"),
        ("spacer", ["CMD=1480", "POS=3 5", "ObjectType=1"], "SpecialObject"),
    ]

    def test_each_kind_is_created_and_selected(self):
        self.new_project("Create/a")
        for name, request, object_type in self.KINDS:
            with self.subTest(kind=name):
                count = len(self.project_objects())
                self.assertEqual(self.send(*request), END)
                objects = self.check_selection_files([count])
                self.assertEqual(objects[0]["ObjectType"], object_type)
                self.assertEqual(box(objects[0])[:2], (3, 5))
                self.assertEqual(len(self.project_objects()), count + 1)
                self.assertTrue(png(self.work("Project.prv")))

    def test_shape_type_is_read_as_a_number_list(self):
        # "ShapeType" is read like "POS": the first number after "=".
        self.new_project("Create/c")
        cases = [("'0'", "0"), ("'1'", "1"), (" 2", "2"), ("'2' x", "2")]
        for value, shape in cases:
            with self.subTest(ShapeType=value):
                count = len(self.project_objects())
                self.assertEqual(self.send("CMD=1460", "POS=3 5", "POS2=20 30", f"ShapeType={value}"), END)
                self.assertEqual(len(self.project_objects()), count + 1)
                objects = self.check_selection_files([count])
                self.assertEqual(objects[0]["ObjectType"], "ShapeObject")
                self.assertEqual(objects[0]["ShapeType"], shape)

    def test_unknown_shape_type_reselects_the_previous_object(self):
        self.new_project("Create/b")
        first = self.add_text(0, 0, "A")
        self.add_text(30, 0, "B")
        self.assertEqual(self.send("CMD=1200", f"ObjectID={first}", "Ctrl=0"), END)
        self.assertEqual(self.send("CMD=1460", "POS=1 1", "POS2=9 9", "ShapeType=3"), END)
        self.check_selection_files([first + 1])
        self.assertEqual(len(self.project_objects()), 2)


IMAGE_FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                              "manager", "ProjectManager", "tests", "fixtures", "image")


def dark(picture):
    """(x, y) of the opaque black pixels of a decoded picture."""
    w, _, pixels = picture
    return {(i % w, i // w) for i, p in enumerate(pixels) if p >> 8 == 0 and p & 0xFF >= 128}


class PictureShapeMarkerTest(EditorObjectsBase):
    """Image, shape and marker objects: created, edited through "Object.tmp" and 1300,
    listed, previewed, saved and opened again."""

    def load_back(self, **attrs):
        edit_object_file(self.work("Object.tmp"), **attrs)
        self.assertEqual(self.send("CMD=1300"), END)
        _, objects = object_file(self.work("Object.tmp"))
        return objects[0]

    def test_kinds_edit_save_and_open(self):
        self.new_project("Kinds/a")
        os.makedirs(os.path.join(self.m.root, "images"), exist_ok=True)
        with open(os.path.join(IMAGE_FIXTURES, "pattern.png"), "rb") as src, \
                open(os.path.join(self.m.root, "images", "pattern.png"), "wb") as dst:
            dst.write(src.read())
        pattern = dark(png(os.path.join(IMAGE_FIXTURES, "pattern.png")))

        self.assertEqual(self.send("CMD=1420", "POS=3 5"), END)
        image = self.load_back(ImagePath="images/pattern.png", AutoSize=1)
        self.assertEqual(box(image), (3, 5, 7, 5))
        self.assertEqual(dark(png(self.work("Object.prv"))), pattern)

        self.assertEqual(self.send("CMD=1460", "POS=20 30", "POS2=60 40", "ShapeType=0"), END)
        frame = self.load_back(LineWidth=2)
        self.assertEqual(box(frame), (20, 30, 40, 10))
        self.assertEqual(len(dark(png(self.work("Object.prv")))), 40 * 10 - 36 * 6)

        self.assertEqual(self.send("CMD=1480", "POS=100 0", "ObjectType=1"), END)
        spacer = self.load_back(Space=12)
        self.assertEqual((spacer["ObjectType"], spacer["Type"], spacer["Space"]), ("SpecialObject", "1", "12"))
        height = box(spacer)[3]
        self.assertEqual(box(spacer), (100, 0, 5, height))

        listed = [(o["ObjectType"], o["ObjectName"]) for o in self.project_objects()]
        self.assertEqual(listed, [("ImageObject", "Image 1"), ("ShapeObject", "Rectangle 1"),
                                  ("SpecialObject", "Spacer 1")])
        drawn = dark(png(self.work("Project.prv")))
        self.assertTrue({(x + 3, y + 5) for x, y in pattern} <= drawn)

        self.assertEqual(self.send("CMD=1020"), END)
        self.assertEqual(self.send("CMD=1050"), END)
        self.assertEqual(self.send("CMD=1010", "ProjectPath=projects/Kinds/a.prj"), END)
        reopened = self.project_objects()
        self.assertEqual([(o["ObjectType"], o["ObjectName"]) for o in reopened], listed)
        self.assertEqual([box(o) for o in reopened], [(3, 5, 7, 5), (20, 30, 40, 10), (100, 0, 5, height)])
        self.assertEqual(dark(png(self.work("Project.prv"))), drawn)

    def test_picture_outside_the_data_root_is_a_missing_file(self):
        self.new_project("Kinds/b")
        outside = os.path.join(self.m.tmp, "outside.png")
        with open(os.path.join(IMAGE_FIXTURES, "black_100x40.png"), "rb") as src, open(outside, "wb") as dst:
            dst.write(src.read())
        self.assertEqual(self.send("CMD=1420", "POS=0 0"), END)
        for path in (outside, "../../outside.png", "../outside.png"):
            with self.subTest(path=path):
                image = self.load_back(ImagePath=path, AutoSize=1, w=10, h=8)
                self.assertEqual(image["ImagePath"], path)
                self.assertEqual(box(image), (0, 0, 10, 8))
                self.assertEqual(dark(png(self.work("Object.prv"))), set())
                self.assertIn("(Project Manager)ImageObject - Error: Image file does not exist!", self.m.log())


class SelectionTest(EditorObjectsBase):
    def setUp(self):
        # A and B overlap; C lies apart.
        self.new_project(f"Select/{self._testMethodName}")
        self.a = self.add_text(0, 0, "AAA")
        self.b = self.add_text(10, 4, "BB")
        self.c = self.add_text(60, 40, "C")

    def test_select_by_identifier_toggles(self):
        steps = [
            ("only C", [f"ObjectID={self.c}", "Ctrl=0"], END, [self.c]),
            ("add A", [f"ObjectID={self.a}", "Ctrl=1"], END, [self.c, self.a]),
            ("add B", [f"ObjectID={self.b}", "Ctrl=1"], END, [self.c, self.a, self.b]),
            ("remove A", [f"ObjectID={self.a}", "Ctrl=1"], END, [self.c, self.b]),
            ("only A again", [f"ObjectID={self.a}"], END, [self.a]),
        ]
        for name, keys, answer, selection in steps:
            with self.subTest(step=name):
                self.assertEqual(self.send("CMD=1200", *keys), answer)
                self.check_selection_files(selection)

    def test_ctrl_is_read_as_a_flag(self):
        # "Ctrl" is a flag: its first number after "=", wherever it stands ("'1'" is 1).
        cases = [
            ("quoted 1 adds", "Ctrl='1'", [self.c, self.a]),
            ("blank then 1 adds", "Ctrl= 1", [self.c, self.a]),
            ("quoted 0 replaces", "Ctrl='0'", [self.a]),
            ("no number replaces", "Ctrl=yes", [self.a]),
            ("empty replaces", "Ctrl=", [self.a]),
        ]
        for name, ctrl, selection in cases:
            with self.subTest(case=name):
                self.assertEqual(self.send("CMD=1200", f"ObjectID={self.c}", "Ctrl=0"), END)
                self.assertEqual(self.send("CMD=1200", f"ObjectID={self.a}", ctrl), END)
                self.check_selection_files(selection)
                self.assertEqual(self.send("CMD=1200", f"ObjectID={self.c}", "Ctrl=0"), END)
                self.assertEqual(self.send("CMD=1210", "POS=5 1", "POS2=-1 -1", f"ObjectID={self.c}", ctrl),
                                 f"ObjectID={self.a}\n".encode() + END)
                self.check_selection_files(selection)

    def test_emptied_selection_answers_no_object_and_keeps_the_files(self):
        self.assertEqual(self.send("CMD=1200", f"ObjectID={self.b}", "Ctrl=0"), END)
        before = self.work_files()
        self.assertEqual(self.send("CMD=1200", f"ObjectID={self.b}", "Ctrl=1"), NO_OBJECT)
        self.assertEqual(self.work_files(), before)
        self.assertEqual(self.send("CMD=1200", "ObjectID=7", "Ctrl=0"), NO_OBJECT)
        self.assertEqual(self.work_files(), before)

    def test_point_cycles_through_the_objects_under_it(self):
        # (11, 5) lies on A and on B; (61, 41) on C alone.
        steps = [
            (["POS=11 5", "POS2=-1 -1", f"ObjectID={self.a}", "Ctrl=0"], self.b),
            (["POS=11 5", "POS2=-1 -1", f"ObjectID={self.b}", "Ctrl=0"], self.a),
            (["POS=11 5", "POS2=-1 -1", f"ObjectID={self.a}", "Ctrl=0"], self.b),
            (["POS=61 41", "POS2=-1 -1", f"ObjectID={self.a}", "Ctrl=0"], self.c),
        ]
        for keys, picked in steps:
            with self.subTest(keys=keys):
                self.assertEqual(self.send("CMD=1210", *keys), f"ObjectID={picked}\n".encode() + END)
                self.check_selection_files([picked])
        # With Ctrl the picked object joins the selection, and a second click takes it out.
        self.assertEqual(self.send("CMD=1210", "POS=5 1", "POS2=-1 -1", f"ObjectID={self.c}", "Ctrl=1"),
                         f"ObjectID={self.a}\n".encode() + END)
        self.check_selection_files([self.c, self.a])
        self.assertEqual(self.send("CMD=1210", "POS=5 1", "POS2=-1 -1", f"ObjectID={self.c}", "Ctrl=1"),
                         f"ObjectID={self.c}\n".encode() + END)
        self.check_selection_files([self.c])

    def test_area_selects_the_objects_wholly_inside(self):
        cases = [
            ("A and B", ["POS=0 0", "POS2=40 30", "Ctrl=0"], [self.a, self.b]),
            ("corners swapped", ["POS=40 30", "POS2=0 0", "Ctrl=0"], [self.a, self.b]),
            ("without POS2: to the origin", ["POS=100 100", "Ctrl=0"], [self.a, self.b, self.c]),
            ("B cut by the area", ["POS=0 0", "POS2=25 18", "Ctrl=0"], [self.a]),
        ]
        for name, keys, selection in cases:
            with self.subTest(case=name):
                answer = self.send("CMD=1210", *keys)
                self.assertEqual(answer, f"ObjectID={selection[-1]}\n".encode() + END)
                self.check_selection_files(selection)
        # With Ctrl the area adds to the selection; selected objects are not added twice.
        self.assertEqual(self.send("CMD=1200", f"ObjectID={self.c}", "Ctrl=0"), END)
        self.assertEqual(self.send("CMD=1210", "POS=0 0", "POS2=100 100", "Ctrl=1"),
                         f"ObjectID={self.b}\n".encode() + END)
        self.check_selection_files([self.c, self.a, self.b])

    def test_empty_point_or_area(self):
        self.assertEqual(self.send("CMD=1200", f"ObjectID={self.c}", "Ctrl=0"), END)
        before = self.work_files()
        # Ctrl 0: the selection is emptied, the error answered, nothing written.
        self.assertEqual(self.send("CMD=1210", "POS=120 120", "POS2=-1 -1", "Ctrl=0"), NO_OBJECT)
        self.assertEqual(self.work_files(), before)
        self.assertEqual(self.send("CMD=1210", "POS=100 100", "POS2=127 127", "Ctrl=0"), NO_OBJECT)
        self.assertEqual(self.work_files(), before)
        # Ctrl with nothing selected: the selection stays empty, the error answered, nothing written.
        self.assertEqual(self.send("CMD=1210", "POS=120 120", "POS2=-1 -1", "Ctrl=1"), NO_OBJECT)
        self.assertEqual(self.work_files(), before)
        # Another Ctrl keeps a selection: it is written and its last object answered.
        self.assertEqual(self.send("CMD=1200", f"ObjectID={self.a}", "Ctrl=0"), END)
        self.assertEqual(self.send("CMD=1210", "POS=120 120", "POS2=-1 -1", "Ctrl=1"),
                         f"ObjectID={self.a}\n".encode() + END)
        self.check_selection_files([self.a])


class ChangeAndAppendTest(EditorObjectsBase):
    def test_change_loads_the_edited_selection_back(self):
        self.new_project("Change/a")
        a = self.add_text(0, 0, "AAA")
        b = self.add_text(40, 20, "B")
        self.assertEqual(self.send("CMD=1200", f"ObjectID={a}", "Ctrl=0"), END)
        self.assertEqual(self.send("CMD=1200", f"ObjectID={b}", "Ctrl=1"), END)
        tmp = self.work("Object.tmp")
        edit_object_file(tmp, 0, Text="AAAAAA")
        edit_object_file(tmp, 1, Text="B", FontName=BITMAP_FONT_7, x=50)
        self.assertEqual(self.send("CMD=1300"), END)
        objects = self.check_selection_files([a, b])
        self.assertEqual([o["Text"] for o in objects], ["AAAAAA", "B"])
        self.assertGreater(int(objects[0]["w"]), 24)
        self.assertEqual((int(objects[1]["x"]), int(objects[1]["h"])), (50, 7))
        self.assertEqual([o["ObjectName"] for o in self.project_objects()], ["Text 1", "Text 2"])
        self.assertTrue(png(self.work("Project.prv")))

    def write_clip(self, name, objects):
        path = self.work(name)
        with open(path, "w") as f:
            f.write(OBJECT_XML.format(objects="\n".join(objects)))
        return path

    def test_append_pastes_the_objects_of_a_work_folder_file(self):
        self.new_project("Append/a")
        self.add_text(0, 0, "A")
        self.write_clip("clip.tmp", [
            TEXT_OBJECT.format(name="Text 1", x=5, y=20, text="P", inner=""),
            TEXT_OBJECT.format(name="Mine", x=40, y=20, text="Q", inner=""),
        ])
        self.assertEqual(self.send("CMD=1310", "FilePath=clip.tmp"), b"ObjectID=2\n" + END)
        objects = self.check_selection_files([1, 2])
        self.assertEqual([o["Text"] for o in objects], ["P", "Q"])
        # A clashing default name is replaced by a free one.
        self.assertEqual([o["ObjectName"] for o in self.project_objects()], ["Text 1", "Text 2", "Mine"])

    def test_append_refuses_files_outside_the_work_folder(self):
        self.new_project("Append/b")
        self.add_text(0, 0, "A")
        good = TEXT_OBJECT.format(name="X", x=5, y=20, text="P", inner="")
        outside = os.path.join(self.m.root, "projects", "outside.tmp")
        with open(outside, "w") as f:
            f.write(OBJECT_XML.format(objects=good))
        os.makedirs(self.work("sub"), exist_ok=True)
        link = self.work("sub/link.tmp")
        if not os.path.lexists(link):
            os.symlink(outside, link)
        self.write_clip("bad.tmp", ["<Object"])
        self.write_clip("empty.tmp", [])
        cases = [
            ("absolute path", outside, -2),
            ("climbs out", "../../projects/outside.tmp", -2),
            ("link leading out", "sub/link.tmp", -2),
            ("missing", "nothing.tmp", -2),
            ("no value", "", -2),
            ("malformed", "bad.tmp", -1),
            ("no Object element", "empty.tmp", -1),
        ]
        for name, path, result in cases:
            with self.subTest(case=name):
                self.assertEqual(self.send("CMD=1200", "ObjectID=0", "Ctrl=0"), END)
                before = self.work_files()
                os.remove(self.work("Project.tmp"))
                self.assertEqual(self.send("CMD=1310", f"FilePath={path}"),
                                 f"ObjectID={result}\nStatus=Error\n".encode() + END)
                self.assertEqual(self.work_files(), before)
                self.assertEqual(len(self.project_objects()), 1)  # rewritten, nothing added
                # The selection is empty now.
                self.assertEqual(self.send("CMD=1300"), ERROR)

    def test_pasted_counter_without_identity_gets_a_new_one(self):
        self.new_project("Append/c")
        counter = TEXT_OBJECT.format(
            name="Counter 1", x=0, y=0, text="",
            inner='<VariableFManager VarFManType="Counter" UniqeID="" CascadeDir="0" Min_1="0" Max_1="999" '
                  'StartVal_1="7" Step_1="1" StartMode_1="2" Visible_1="1" FormattingString_1="%d"/>')
        self.write_clip("counter.tmp", [counter])
        identities = []
        for expected in (0, 1):
            self.assertEqual(self.send("CMD=1310", "FilePath=counter.tmp"), f"ObjectID={expected}\n".encode() + END)
            self.check_selection_files([expected])
            tmp = self.work("Object.tmp")
            field = re.search(r'<VariableFManager [^>]*UniqeID="([^"]*)"', read_bytes(tmp).decode())
            self.assertIsNotNone(field)
            self.assertRegex(field.group(1), r"^VF\d+$")
            identities.append(field.group(1))
            self.assertEqual(self.send("CMD=1510", f"ObjectID={expected}"), b"Preview=7\n" + END)
        self.assertNotEqual(identities[0], identities[1])


class DeleteAndReorderTest(EditorObjectsBase):
    def names(self):
        return [o["ObjectName"] for o in self.project_objects()]

    def test_delete_and_move_follow_the_objects(self):
        self.new_project("Order/a")
        for i, text in enumerate(["A", "B", "C"]):
            self.add_text(i * 30, 0, text)
        self.assertEqual(self.send("CMD=1200", "ObjectID=2", "Ctrl=0"), END)
        selected = self.work_files()

        # Move C to the front: the work preview and the short-info file follow, the
        # object files stay as they were.
        self.assertEqual(self.send("CMD=1910", "ObjectID=2", "ObjectID_New=0"), END)
        self.assertEqual(self.names(), ["Text 3", "Text 1", "Text 2"])
        self.assertEqual(self.work_files(), selected)
        self.assertTrue(png(self.work("Project.prv")))
        # "Object.tmp" still says identifier 2, which is B now: loading it is refused.
        self.assertEqual(self.send("CMD=1300"), ERROR)
        self.assertEqual(self.names(), ["Text 3", "Text 1", "Text 2"])
        # Selecting again names C by its new identifier.
        self.assertEqual(self.send("CMD=1200", "ObjectID=0", "Ctrl=0"), END)
        self.assertEqual(object_file(self.work("Object.tmp"))[1][0]["Text"], "C")
        edit_object_file(self.work("Object.tmp"), Text="CC")
        self.assertEqual(self.send("CMD=1300"), END)

        # Delete A (identifier 1): the selected C keeps its identifier, B moves up.
        self.assertEqual(self.send("CMD=1900", "ObjectID=1"), END)
        self.assertEqual(self.names(), ["Text 3", "Text 2"])
        edit_object_file(self.work("Object.tmp"), Text="CCC")
        self.assertEqual(self.send("CMD=1300"), END)
        self.check_selection_files([0])
        self.assertEqual(object_file(self.work("Object.tmp"))[1][0]["Text"], "CCC")

        # Delete C itself: it leaves the selection, and the stale file is refused.
        self.assertEqual(self.send("CMD=1900", "ObjectID=0"), END)
        self.assertEqual(self.names(), ["Text 2"])
        self.assertEqual(self.send("CMD=1300"), ERROR)
        self.assertEqual(self.send("CMD=1200", "ObjectID=0", "Ctrl=0"), END)
        self.assertEqual(object_file(self.work("Object.tmp"))[1][0]["Text"], "B")

    def test_out_of_range_identifiers_answer_their_error_and_change_nothing(self):
        self.new_project("Order/b")
        self.add_text(0, 0, "A")
        self.add_text(30, 0, "B")
        self.assertEqual(self.send("CMD=1200", "ObjectID=1", "Ctrl=0"), END)
        work = {f: read_bytes(self.work(f)) for f in ("Project.tmp", "Project.prv")}
        for request in (["CMD=1900", "ObjectID=5"], ["CMD=1900", "ObjectID=-1"], ["CMD=1900", "ObjectID=2"],
                        ["CMD=1910", "ObjectID=1", "ObjectID_New=9"], ["CMD=1910", "ObjectID=-3", "ObjectID_New=0"],
                        ["CMD=1910", "ObjectID=42", "ObjectID_New=0"]):
            with self.subTest(request=request):
                self.assertEqual(self.send(*request), NO_OBJECT)
                self.assertEqual(self.names(), ["Text 1", "Text 2"])
                self.assertEqual({f: read_bytes(self.work(f)) for f in work}, work)
        edit_object_file(self.work("Object.tmp"), Text="BB")
        self.assertEqual(self.send("CMD=1300"), END)
        self.assertEqual(object_file(self.work("Object.tmp"))[1][0]["ObjectIDinfo"], "1")


class BatchGeneratorSequenceTest(EditorObjectsBase):
    """The commands and file edits of the batch project generator, in its order."""

    def test_rows_of_a_batch(self):
        rows = [("a", "Hello", BITMAP_FONT_16, 16), ("b", "World!", BITMAP_FONT_7, 7)]
        self.assertEqual(self.send("CMD=1001", "ProjectPath=projects/Batch/a.prj",
                                   "ProjectTemplatePath=ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj"), END)
        self.assertEqual(self.send("CMD=1400", "POS='0 0'"), END)
        self.assertEqual(self.send("CMD=1200", "ObjectID=0", "Ctrl=0"), END)
        widths = []
        for name, text, font, height in rows:
            with self.subTest(row=name):
                edit_project_settings(self.work("Project.tmp"), w=2000)
                self.assertEqual(self.send("CMD=2000"), END)
                edit_object_file(self.work("Object.tmp"), y=0, Text=text, FontName=font)
                self.assertEqual(self.send("CMD=1300", "ObjectID=-1"), END)
                obj = self.check_selection_files([0])[0]
                self.assertEqual((obj["Text"], obj["FontName"], obj["h"]), (text, font, str(height)))
                widths.append(int(obj["w"]))
                edit_project_settings(self.work("Project.tmp"), w=obj["w"])
                self.assertEqual(self.send("CMD=2000"), END)
                self.assertEqual(self.send("CMD=1020", f"ProjectPath=projects/Batch/{name}.prj"), END)
                saved = os.path.join(self.m.root, "projects", "Batch", f"{name}.prj")
                self.assertTrue(xml_ok(saved))
                content = read_bytes(saved).decode()
                self.assertIn(f'Text="{text}"', content)
                self.assertIn(f'w="{obj["w"]}"', content)
        self.assertNotEqual(widths[0], widths[1])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
