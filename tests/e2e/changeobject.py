"""Requests of web command 1300 as the editor page posts them, a stand-in manager
that keeps the object file as the gateway wrote it, and attribute lists read with
xmllint."""
import html
import os
import re
import subprocess
import tempfile
from urllib.parse import quote

from batchstandin import OK, StandIn

HEAD = "CMD=1300 SendCmdOnly={only} ObjectID={id} Mode={mode}"


def body(values, mode="Params", only=0, object_id=0):
    """A request: the head, then each (key, value) with the value encoded as the page
    encodes what the user typed."""
    words = [HEAD.format(only=only, id=object_id, mode=mode)]
    words += [f"{k}={quote(str(v), safe='')}" for k, v in values]
    return " ".join(words)


def head(kind, field, name, size="50x20", position="3x4"):
    return [("SelectedObjectType", kind), ("SelectedObjectVFType", field), ("ObjectName", name),
            ("ObjectSize", size), ("ObjectPosition", position)]


def fonts(size=24, size_y=10, constrain=1, font="Default/Font_16x10.xml"):
    return [("RowMultiply", 1), ("LetterSpacing", 2), ("FontSize", size), ("FontSizeY", size_y),
            ("ConstrainProportions", constrain), ("FontName", font)]


def text_values(field, constrain=1, name="Text 1", script="s.php", text="100%25", rotate=90):
    """The values of a text object's form up to its field's values."""
    values = head("TextObject", field, name) + fonts(constrain=constrain) + [("LineSpacing", 3)]
    if field != "ComPort":
        values.append(("MustEdit", 1))
    values += [("ExternalScript", script), ("AutoSize", 1), ("ObjectRotate", rotate), ("Transparent", 1)]
    if field == "Normal":
        values += [("ObjectText", text), ("IsLinked", 0), ("LinkedToObject", "")]
    return values


def attributes(path, xpath):
    """The (name, value) pairs of the attributes of the element at `xpath`, in file
    order, as xmllint prints them; [] when the element has none."""
    r = subprocess.run(["xmllint", "--xpath", xpath + "/@*", path], capture_output=True, text=True)
    if r.returncode != 0:
        return []
    return [(n, html.unescape(v)) for n, v in re.findall(r'\s([\w:]+)="([^"]*)"', r.stdout)]


def shared_write(path, text):
    """Writes a work file the CGI user may replace."""
    if isinstance(text, str):
        text = text.encode()
    with open(path, "wb") as f:
        f.write(text)
    os.chmod(path, 0o660)


class KeepingPeer(StandIn):
    """Answers each command as scripted ({command: reply}, default the plain end) and
    keeps the bytes of "Object.tmp" as they were when each 1300 arrived."""

    def __init__(self, root, replies=None):
        self.replies = replies or {}
        self.kept = []
        super().__init__(root)
        os.chmod(self.path, 0o660)

    def handle(self, frame):
        cmd = int(frame.split(b"\n")[0][4:])
        if cmd == 1300:
            with open(self.file("Object.tmp"), "rb") as f:
                self.kept.append(f.read())
        return self.replies.get(cmd, OK)

    def kept_file(self, folder, index=-1):
        """The kept copy as a file of its own in `folder` (for xmllint)."""
        fd, path = tempfile.mkstemp(prefix="kept-", suffix=".xml", dir=folder)
        with os.fdopen(fd, "wb") as f:
            f.write(self.kept[index])
        return path
