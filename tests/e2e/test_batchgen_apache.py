"""batchgen as the batch page runs it: through the real Apache, after a login (the
lock of the caller's address), against the real manager; the projects are checked
on disk and read back through the manager."""
import os
import subprocess
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import set_lock, write_users
from projectfiles import PIL_PYTHON, xml_valid
from tvqgateway import GatewayTestCase
from tvqmanager import END

HEIGHTS = [5, 7, 12, 16, 25, 32]
FONTS = {5: "Font_5x5.xml", 7: "Font_7x5.xml", 12: "Font_12x7.xml", 16: "Font_16x10.xml",
         25: "Font_25x19.xml", 32: "Font_32x24.xml"}
ROWS = [(f"n{i}", f"Zeile {i} Grüße €{i % 7}", HEIGHTS[i % 6]) for i in range(60)]

_INK = """
import sys
from PIL import Image
for path in sys.argv[1:]:
    with Image.open(path) as im:
        colours = im.convert("RGB").getcolors(1 << 20)
        print(im.width, im.height, len(colours))
"""


class BatchThroughApacheTest(GatewayTestCase):
    users = staticmethod(write_users)

    def test_sixty_rows_top_and_bottom(self):
        root = self.m.root
        with open(os.path.join(root, "tmp", "editor", "tmp", "projects_template.csv"), "w") as f:
            f.write("".join(f"{n};{t};{h}\n" for n, t, h in ROWS))
        set_lock(root, "127.0.0.1\nanna\n5")
        for folder, align in (("Top", "0"), ("Bottom", "1")):
            status, _ = self.gw.post(
                f"CSVFilePath=/editor/tmp/projects_template.csv Directory={folder} AlignToBottom={align}",
                path="/cgi-bin/batchgen", timeout=900)
            self.assertEqual(status, 200)
            with open(os.path.join(root, "tmp", "editor", "tmp", "project_generator_results")) as f:
                results = f.read()
            self.assertEqual(results, "".join(f"{i + 1}/60 - {folder}/{n}.prj - {t}\n"
                                              for i, (n, t, _) in enumerate(ROWS)) + "Completed!\n")
            self.check_projects(folder, align == "1")
        log = self.gw.log()
        self.assertNotIn("Sanitizer", log)
        self.assertIsNone(self.m.proc.poll())

    def check_projects(self, folder, bottom):
        base = os.path.join(self.m.root, "projects", folder)
        self.assertEqual(sorted(os.listdir(base)), sorted([f"{n}.prj" for n, _, _ in ROWS] +
                                                          [f"{n}.prv" for n, _, _ in ROWS]))
        sizes = {}
        for name, text, height in ROWS:
            prj = os.path.join(base, name + ".prj")
            self.assertTrue(xml_valid(prj), prj)
            tree = ET.parse(prj).getroot()
            objs = tree.findall("Object")
            self.assertEqual(len(objs), 1)
            o = objs[0]
            self.assertEqual((o.get("ObjectType"), o.get("Text"), o.get("FontName")),
                             ("TextObject", text, "fonts/Default/" + FONTS[height]))
            w, h = int(o.get("w")), int(o.get("h"))
            self.assertEqual(int(tree.find("ProjectSettings").get("w")), w)
            self.assertEqual(int(o.get("y")), 32 - h if bottom else 0)
            sizes[name] = (w, h)
            if int(name[1:]) >= len(HEIGHTS):
                continue  # read back one row of each font height through the manager
            self.assertEqual(self.m.send("CMD=1010", f"ProjectPath=projects/{folder}/{name}.prj"), END)
            self.assertEqual(self.m.send("CMD=1200", "ObjectID=0", "Ctrl=0"), END)
            back = ET.parse(os.path.join(self.m.workdir, "Object.tmp")).getroot().find("Object")
            self.assertEqual((back.get("Text"), int(back.get("w")), int(back.get("h"))), (text, w, h))
        out = subprocess.run([PIL_PYTHON, "-c", _INK] + [os.path.join(base, n + ".prv") for n, _, _ in ROWS],
                             check=True, capture_output=True, text=True).stdout.split("\n")
        for (name, _, _), line in zip(ROWS, out):
            pw, ph, colours = map(int, line.split())
            self.assertEqual((pw, ph), (sizes[name][0], 32), name)
            self.assertGreater(colours, 1, name)


if __name__ == "__main__":
    unittest.main()
