"""Outside checks and web-side edits of the object work files ("Object.tmp",
"Object.prv") and the project's short-info file, for the object command tests."""
import os
import subprocess
import xml.etree.ElementTree as ET

from printermanager import process_state
from projectfiles import PIL_PYTHON, edit, objects, xml_valid

BITMAP_FONT_16 = "fonts/Default/Font_16x10.xml"
BITMAP_FONT_7 = "fonts/Default/Font_7x5.xml"

_PNG_SCRIPT = """
import sys
from PIL import Image
with Image.open(sys.argv[1]) as im:
    im.load()
    print(im.format, im.width, im.height)
    print(im.convert("RGBA").tobytes().hex())
"""


xml_ok = xml_valid


def png(path):
    """(width, height, pixels) as Pillow decodes the file; pixels is a list of
    RGBA values (one int each), row by row."""
    r = subprocess.run([PIL_PYTHON, "-c", _PNG_SCRIPT, path], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"{path} is no readable PNG picture: {r.stderr.strip()}")
    head, data = r.stdout.split("\n")[:2]
    fmt, w, h = head.split()
    if fmt != "PNG":
        raise AssertionError(f"{path} is {fmt}, not PNG")
    raw = bytes.fromhex(data)
    return int(w), int(h), [int.from_bytes(raw[i:i + 4], "big") for i in range(0, len(raw), 4)]


def differing_pixels(a, b):
    """(x, y) of every pixel that differs between two decoded pictures of one size."""
    (w, h, pa), (w2, h2, pb) = a, b
    assert (w, h) == (w2, h2), "pictures of different sizes"
    return {(i % w, i // w) for i, (p, q) in enumerate(zip(pa, pb)) if p != q}


def box(attrs):
    return tuple(int(attrs[k]) for k in ("x", "y", "w", "h"))


def object_file(path):
    """(Group attributes, [attributes of each Object]) of an object file."""
    root = ET.parse(path).getroot()
    assert root.tag == "TVQ_PrinterProjectObject", root.tag
    group = root.find("Group")
    return (dict(group.attrib) if group is not None else None), [dict(o.attrib) for o in root.findall("Object")]


# Attributes of the objects listed in a short-info file, in order.
short_info_objects = objects


def edit_object_file(path, index=0, **attrs):
    """Sets attributes of the index-th Object of an object file, as the web side does."""
    edit(path, "Object", index, **attrs)


def edit_field(path, index=0, **attrs):
    """Sets attributes of the variable field of the index-th Object of an object file."""
    tree = ET.parse(path)
    tree.getroot().findall("Object")[index].find("VariableFManager").attrib.update(
        {k: str(v) for k, v in attrs.items()})
    tree.write(path, encoding="UTF-8", xml_declaration=True)


def edit_project_settings(path, **attrs):
    edit(path, "ProjectSettings", **attrs)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def children(pid):
    """Process ids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks: the fields after it start behind ")".
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            found.append(int(entry))
    return found


def descendants(pid):
    """The process ids below `pid`."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid):
    """True while pid names a process that has not ended (zombies count as ended)."""
    return process_state(pid) not in (None, "Z")
