"""Variable-field and print-preview commands over the real editor socket: 1500, 1505,
1510, 3000 and 3010, with the work files and the variable-field store file."""
import os
import sys
import unittest

from objectfiles import (
    BITMAP_FONT_16, box, differing_pixels, edit_field, edit_object_file, object_file, png, read_bytes,
    short_info_objects, xml_ok,
)
from tvqmanager import END, SharedManagerTest

ERROR = b"Status=Error\n" + END

# A static text and a counter that goes on from its stored value (start mode 3).
COUNTER_PROJECT = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="120" h="32"/>
  <Object ObjectType="TextObject" ObjectName="Text 1" x="0" y="8" w="10" h="16" AutoSize="1"
          Text="XY" FontName="{font}" FontSize="16" FontSizeY="16" LetterSpacing="1"/>
  <Object ObjectType="TextObject" ObjectName="Counter 1" x="50" y="8" w="10" h="16" AutoSize="1"
          Text="" FontName="{font}" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="Counter" UniqeID="VFcnt" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="10" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
</TVQ_PrinterProject>
""".format(font=BITMAP_FONT_16)
COUNTER_STORE = """<?xml version="1.0" encoding="UTF-8"?>
<VF_Stored>
  <VFcnt S1="41" S2="0" S3="0"/>
</VF_Stored>
"""


class FieldsTest(SharedManagerTest):
    def new_text(self, name):
        self.assertEqual(self.send("CMD=1000", f"ProjectPath=projects/Fields/{name}"), END)
        self.assertEqual(self.send("CMD=1400", "POS=4 4"), END)
        edit_object_file(self.work("Object.tmp"), Text="T", FontName=BITMAP_FONT_16)
        self.assertEqual(self.send("CMD=1300"), END)

    def test_field_kinds_and_their_previews(self):
        # (field, VF_TYPE, name the object gets, settings made as the web side does, answer of 1510)
        cases = [
            ("counter", 10, "Counter 1", {"StartVal_1": 5, "StartMode_1": 2}, rb"Preview=5\n"),
            ("date-time", 20, "DataTime 1", {"FormattingString": "%Y"}, rb"Preview=\d{4}\n"),
            ("text file", 40, "TextFile 1", {}, rb"Preview=\n"),
        ]
        for name, vf_type, object_name, settings, preview in cases:
            with self.subTest(field=name):
                self.new_text(name.replace(" ", ""))
                self.assertEqual(self.send("CMD=1500", "ObjectID=-1", f"VF_TYPE={vf_type}"), END)
                _, objects = object_file(self.work("Object.tmp"))
                self.assertEqual(objects[0]["ObjectName"], object_name)
                self.assertTrue(png(self.work("Object.prv")))
                self.assertEqual(short_info_objects(self.work("Project.tmp"))[0]["ObjectName"], object_name)
                if settings:
                    edit_field(self.work("Object.tmp"), **settings)
                    self.assertEqual(self.send("CMD=1300"), END)
                self.assertRegex(self.send("CMD=1510", "ObjectID=0"), b"^" + preview + END + b"$")

    def test_field_for_a_deleted_object_answers_the_error_and_still_refreshes(self):
        self.new_text("deleted")
        self.assertEqual(self.send("CMD=1900", "ObjectID=0"), END)
        object_files = read_bytes(self.work("Object.tmp")), read_bytes(self.work("Object.prv"))
        os.remove(self.work("Project.tmp"))
        os.remove(self.work("Project.prv"))
        # 1900 forgot the new object: -1 names no object.
        self.assertEqual(self.send("CMD=1500", "ObjectID=-1", "VF_TYPE=10"), ERROR)
        self.assertTrue(xml_ok(self.work("Project.tmp")))
        self.assertEqual(short_info_objects(self.work("Project.tmp")), [])
        self.assertTrue(png(self.work("Project.prv")))
        # There is no object whose files could be written: they stay as they were.
        self.assertEqual((read_bytes(self.work("Object.tmp")), read_bytes(self.work("Object.prv"))), object_files)

    def test_reset_reloads_the_object_without_rewriting_the_short_info(self):
        self.new_text("reset")
        self.assertEqual(self.send("CMD=1500", "ObjectID=0", "VF_TYPE=10"), END)
        edit_object_file(self.work("Object.tmp"), x=20)
        os.remove(self.work("Project.tmp"))
        os.remove(self.work("Project.prv"))
        self.assertEqual(self.send("CMD=1505", "ObjectID=0"), END)
        self.assertFalse(os.path.exists(self.work("Project.tmp")))
        self.assertTrue(png(self.work("Project.prv")))
        self.assertTrue(xml_ok(self.work("Object.tmp")))
        _, objects = object_file(self.work("Object.tmp"))
        self.assertEqual((objects[0]["x"], objects[0]["ObjectName"]), ("20", "Counter 1"))

    def open_counter_project(self, name):
        with open(os.path.join(self.m.root, "projects", f"{name}.prj"), "w") as f:
            f.write(COUNTER_PROJECT)
        store = os.path.join(self.m.root, "StorageDiskVar", "projects", f"{name}.sav")
        os.makedirs(os.path.dirname(store), exist_ok=True)
        with open(store, "w") as f:
            f.write(COUNTER_STORE)
        self.assertEqual(self.send("CMD=1010", f"ProjectPath=projects/{name}.prj"), END)
        return store

    def test_previews_advance_the_counter_only_where_it_is(self):
        store = self.open_counter_project("Previews")
        stored = read_bytes(store), os.stat(store).st_mtime_ns
        objects = short_info_objects(self.work("Project.tmp"))
        static, counter = box(objects[0]), box(objects[1])
        self.assertEqual(self.send("CMD=1510", "ObjectID=1"), b"Preview=41\n" + END)

        pictures = []
        for request in ("CMD=3000", "CMD=3010", "CMD=3010"):
            self.assertEqual(self.send(request), END)
            pictures.append(png(self.work("Preview.prv")))
        for before, after in zip(pictures, pictures[1:]):
            changed = differing_pixels(before, after)
            self.assertTrue(changed)
            for x, y in changed:
                self.assertTrue(counter[0] <= x < counter[0] + counter[2] and counter[1] <= y < counter[1] + counter[3],
                                (x, y, counter))
        # The static text is drawn in every preview.
        w, _, pixels = pictures[0]
        self.assertTrue(any(pixels[y * w + x] != pixels[0]
                            for x in range(static[0], static[0] + static[2])
                            for y in range(static[1], static[1] + static[3])))
        # Previews store nothing, and 3000 starts again from the stored value.
        self.assertEqual((read_bytes(store), os.stat(store).st_mtime_ns), stored)
        self.assertEqual(self.send("CMD=3000"), END)
        self.assertEqual(png(self.work("Preview.prv")), pictures[0])
        self.assertEqual((read_bytes(store), os.stat(store).st_mtime_ns), stored)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
