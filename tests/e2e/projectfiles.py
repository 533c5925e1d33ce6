"""Outside checks of the files that the project commands write (xmllint for XML,
Pillow for PNG) and small edits of them, as the web side makes them."""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

from tvqmanager import FreshManagerTest

try:
    import PIL  # noqa: F401

    PIL_PYTHON = sys.executable
except ImportError:
    PIL_PYTHON = "/usr/bin/python3"  # Debian's python3-pil

PALETTE_WHITE = "FFFFFF"  # index 2 of the editor palette (work preview)
PALETTE_GREEN = "0FB189"  # index 2 of the save palette (picture beside a project file)

_PNG_SCRIPT = """
import sys
from PIL import Image
with Image.open(sys.argv[1]) as im:
    im.load()
    pal = im.getpalette() or [0] * 9
    print(im.format, im.width, im.height, im.mode, bytes(pal[6:9]).hex().upper())
"""

# A template whose one text object carries a counter starting at 4242: without the
# start step of the variable fields it shows the counter's initial value 0.
COUNTER_TEMPLATE = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="200" h="32"/>
  <Object ObjectType="TextObject" ObjectName="Counter 1" x="0" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="Counter" UniqeID="VFcnt" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="4242" Step_1="1" StartMode_1="2" Visible_1="1" FormattingString_1="%d"/>
  </Object>
</TVQ_PrinterProject>
"""


def xml_valid(path):
    """True when xmllint reads the file as well-formed XML."""
    return subprocess.run(["xmllint", "--noout", path], capture_output=True).returncode == 0


def png_info(path):
    """(width, height, mode, colour of palette index 2) as Pillow decodes the file."""
    r = subprocess.run([PIL_PYTHON, "-c", _PNG_SCRIPT, path], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"{path} is no readable PNG picture: {r.stderr.strip()}")
    fmt, w, h, mode, index2 = r.stdout.split()
    if fmt != "PNG":
        raise AssertionError(f"{path} is {fmt}, not PNG")
    return int(w), int(h), mode, index2


def settings(path):
    """Attributes of ProjectSettings."""
    return dict(ET.parse(path).getroot().find("ProjectSettings").attrib)


def printing_params(path):
    return dict(ET.parse(path).getroot().find("PrintingParams").attrib)


def objects(path):
    """Attributes of every Object element under the root."""
    return [dict(o.attrib) for o in ET.parse(path).getroot().findall("Object")]


def edit(path, tag, index=0, **attrs):
    """Sets attributes of the index-th element `tag` under the root and writes the file back."""
    tree = ET.parse(path)
    element = tree.getroot().findall(tag)[index]
    for k, v in attrs.items():
        element.set(k, str(v))
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def tree(path):
    """Every file and folder below path (relative), sorted."""
    found = []
    for d, dirs, files in os.walk(path):
        found += [os.path.relpath(os.path.join(d, x), path) for x in dirs + files]
    return sorted(found)


class ProjectTestCase(FreshManagerTest):
    """A manager of its own for each test, with the work files of the open project."""

    def setUp(self):
        super().setUp()
        self.root = self.m.root
        self.tmp_info = self.work("Project.tmp")
        self.tmp_prv = self.work("Project.prv")

    def path(self, relative):
        """A path below the data root."""
        return os.path.join(self.root, relative)

    def continue_editing(self, level="1000"):
        return self.m.send("CMD=1030", "Param1=www", f"Param2={level}")
