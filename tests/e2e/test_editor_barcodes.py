"""Barcode objects over the real editor socket: created by 1440, edited through
"Object.tmp" and 1300, carried by the project file, and read back from the
previews by an outside decoder (zbarimg)."""
import os
import subprocess
import sys
import tempfile
import unittest

from objectfiles import edit_object_file, object_file, short_info_objects, xml_ok
from tvqmanager import END, SharedManagerTest

PIL_PYTHON = "/usr/bin/python3"
# Adds a white margin around a picture (the previews have no quiet zone).
FRAME = """
import sys
from PIL import Image, ImageOps
with Image.open(sys.argv[1]) as im:
    ImageOps.expand(im.convert("RGB"), border=30, fill="white").save(sys.argv[2])
"""


def decode(path, *options):
    with tempfile.TemporaryDirectory() as d:
        framed = os.path.join(d, "framed.png")
        subprocess.run([PIL_PYTHON, "-c", FRAME, path, framed], check=True)
        r = subprocess.run(["zbarimg", "-q", *options, framed], capture_output=True, text=True)
        return r.stdout.splitlines()


class BarcodeObjectsTest(SharedManagerTest):
    def test_created_edited_saved_and_previewed(self):
        self.assertEqual(self.send("CMD=1000", "ProjectPath=projects/Codes"), END)
        self.assertEqual(self.send("CMD=1440", "POS=10 20"), END)
        _, objects = object_file(self.work("Object.tmp"))
        self.assertEqual((objects[0]["ObjectType"], objects[0]["ObjectName"]),
                         ("BarcodeObject", "Barcode 1"))
        self.assertEqual((objects[0]["w"], objects[0]["h"]), ("200", "200"))

        edit_object_file(self.work("Object.tmp"), BarcodeID="In:13(13)", Text="590123412345",
                         AutoSize="0", w="400", h="150")
        self.assertEqual(self.send("CMD=1300"), END)
        self.assertIn("EAN-13:5901234123457", decode(self.work("Object.prv")))
        self.assertIn("EAN-13:5901234123457", decode(self.work("Project.prv")))

        # A counter field feeds the barcode; the file keeps the template text.
        self.assertEqual(self.send("CMD=1500", "ObjectID=0", "VF_TYPE=10"), END)
        self.assertEqual(self.send("CMD=1020"), END)
        project = os.path.join(self.m.root, "projects", "Codes.prj")
        self.assertTrue(xml_ok(project))
        with open(project, encoding="utf-8") as f:
            saved = f.read()
        self.assertIn('ObjectType="BarcodeObject"', saved)
        self.assertIn('Text="590123412345"', saved)
        self.assertIn("VariableFManager", saved)

        self.assertEqual(self.send("CMD=1050"), END)
        self.assertEqual(self.send("CMD=1010", "ProjectPath=projects/Codes.prj"), END)
        objects = short_info_objects(self.work("Project.tmp"))
        self.assertEqual(objects[0]["ObjectName"], "Barcode 1")

    def test_bad_data_draws_nothing_and_the_manager_goes_on(self):
        self.assertEqual(self.send("CMD=1000", "ProjectPath=projects/Bad"), END)
        self.assertEqual(self.send("CMD=1440", "POS=0 0"), END)
        for barcode, data in (("In:16", "[01]12[1"), ("In:13(8+2)", "12+4567+12"),
                              ("In:13(8+2)", "AB"), ("In:72", "12")):
            with self.subTest(data=data):
                edit_object_file(self.work("Object.tmp"), BarcodeID=barcode, Text=data)
                self.assertEqual(self.send("CMD=1300"), END)
                self.assertEqual(decode(self.work("Object.prv")), [])
        self.assertEqual(self.send("CMD=1440", "POS=5 5"), END)


if __name__ == "__main__":
    unittest.main()
