"""Web commands that change the open project on a full file system (the data root on
a small tmpfs with no page free; the gateway run as the web server runs it): each
answers what happened, and the project agrees once space is free again. An answer
whose last `Status` is "OK" did its change; "Error:NotWritten" did it in the open
project without writing a file of it, which `NotWritten` names; any other answer
changed nothing. The opened-project marker names the open project, or none."""
import hashlib
import itertools
import json
import os
import re
import unittest
import xml.etree.ElementTree as ET

from fulldisk import SmallDataRoot, mount_refused
from gatewayfixtures import opened_marker, set_lock, write_users
from ownserver import made
from tvqgateway import HEADER, cgi
from tvqmanager import END, Manager

NOT_WRITTEN = "Error:NotWritten"
PAGES = (0, 1, 2, 4)  # left free: none, or room for some of a command's files
OPENED = "Full.prj"


def objects(state):
    return state["objects"]


def names(state):
    return [o[0] for o in objects(state)]


# Each case: name, web command, whether the open project has an unsaved object first,
# and what the change does to the state (None: nothing the state shows).
CASES = [
    ("text", "CMD=1400 PosX=50 PosY=20 VF_TYPE=0", False,
     lambda b, a: len(objects(a)) == len(objects(b)) + 1),
    ("text with a counter", "CMD=1400 PosX=50 PosY=20 VF_TYPE=10", False,
     lambda b, a: len(objects(a)) == len(objects(b)) + 1 and names(a)[-1].startswith("Counter")),
    ("barcode", "CMD=1440 PosX=60 PosY=0 VF_TYPE=0", False, lambda b, a: len(objects(a)) == len(objects(b)) + 1),
    ("image", "CMD=1420 PosX=70 PosY=0", False, lambda b, a: len(objects(a)) == len(objects(b)) + 1),
    ("shape", "CMD=1460 ShapeType=0 PosX=5 PosY=5 PosX2=25 PosY2=15", False,
     lambda b, a: len(objects(a)) == len(objects(b)) + 1),
    ("divider", "CMD=1480 SpecialObjectType=0 PosX=80 PosY=3", False,
     lambda b, a: len(objects(a)) == len(objects(b)) + 1),
    ("field", "CMD=1500 ObjectID=1 VF_TYPE=10", False, lambda b, a: names(a)[1] != names(b)[1]),
    ("field reset", "CMD=1505 ObjectID=0 SelectedObjectVFType=10 a=1 b=1 c=1", False, None),
    ("delete", "CMD=1900 ObjectID=1 moveToTrash=0", False, lambda b, a: names(a) == names(b)[:1] + names(b)[2:]),
    ("delete two", "CMD=1900 ObjectID=1,2 moveToTrash=0", False, lambda b, a: names(a) == names(b)[:1]),
    ("delete into the trash", "CMD=1900 ObjectID=1 moveToTrash=1", False,
     lambda b, a: names(a) == names(b)[:1] + names(b)[2:]),
    ("reorder", "CMD=1910 ObjectID=0 ObjectID_New=2", False,
     lambda b, a: names(a) == names(b)[1:3] + names(b)[:1]),
    ("move", "CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=40 y=9 w=30 h=10", False,
     lambda b, a: objects(a)[0][1:3] == (40, 9)),
    ("align", "CMD=20085 Mode=right", False, lambda b, a: objects(a)[0][1] != objects(b)[0][1]),
    ("width", "CMD=2000 ProjectWidth=300", False, lambda b, a: a["width"] == 300),
    ("paste", "CMD=21002 id=0", False, lambda b, a: len(objects(a)) == len(objects(b)) + 1),
    ("save", "CMD=1020 overwriteFile=0 Filename=", True, lambda b, a: a["saved"] == 1),
    ("save as", "CMD=1020 overwriteFile=0 Filename=Copy.prj", True, lambda b, a: a["open"] == "Copy.prj"),
    ("new project", "CMD=1000 Filename=New0.prj overwrite=0 x=0", False, lambda b, a: a["open"] == "New0.prj"),
    ("new from a template", "CMD=1001 Directory= Filename=New1 overwriteFile=0 ForceOpen=1 CreateProjectDir=0 "
     "TemplatePath=Example%20label UserLevel=5", False, lambda b, a: a["open"] == "New1.prj"),
    ("open", "CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=0 ProjectPath=Other.prj UserLevel=5", False,
     lambda b, a: a["open"] == "Other.prj"),
    ("open over unsaved work", "CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=1 ProjectPath=Other.prj UserLevel=5",
     True, lambda b, a: a["open"] == "Other.prj"),
    ("close", "CMD=1050", False, lambda b, a: a["open"] is None),
    ("continue", "CMD=1030 UserLevel=5", True, None),
]


@unittest.skipIf(mount_refused(), "needs root to mount a tmpfs")
class GatewayFullDiskTest(SmallDataRoot, unittest.TestCase):
    def setUp(self):
        self.m = Manager()
        self.addCleanup(self.m.close)
        self.small_data_root(self.m)
        self.m.start()
        self.addCleanup(self.m.stop)
        write_users(self.m.root)
        set_lock(self.m.root, "127.0.0.1\nanna\n5")
        self.env = dict(self.m.env(), REMOTE_ADDR="127.0.0.1", GATEWAY_INTERFACE="CGI/1.1")

    def web(self, body):
        rc, out, _ = cgi(body, env=self.env)
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith(HEADER), out)
        return json.loads(out[len(HEADER):], object_pairs_hook=list)

    def ok(self, body):
        answer = self.web(body)
        self.assertIn(("Status", "OK"), answer, body)
        return answer

    def path(self, *parts):
        return os.path.join(self.m.root, *parts)

    def made(self, name, texts):
        made(self, name, [(10 + 30 * i, i) for i in range(texts)])

    def state(self):
        """What the manager holds (asked directly) and what the projects folder holds."""
        reply = self.m.send("CMD=1030", "Param1=www", "Param2=5")
        found = re.match(rb"ProjectPath=(.*)\nIsSaved=(\d)\n", reply)
        state = {"open": found.group(1).decode() if found else None, "saved": int(found.group(2)) if found else None,
                 "objects": [], "width": None}
        if found:
            self.assertEqual(self.m.send("CMD=1100"), END)
            root = ET.parse(self.path("tmp", "editor", "Project.tmp")).getroot()
            state["width"] = int(root.find("ProjectSettings").get("w"))
            state["objects"] = [(o.get("ObjectName"), int(o.get("x")), int(o.get("y")))
                                for o in root.findall("Object")]
        files = {}
        for folder, _, found_files in os.walk(self.path("projects")):
            for name in found_files:
                with open(os.path.join(folder, name), "rb") as f:
                    files[os.path.relpath(os.path.join(folder, name), self.path("projects"))] = \
                        hashlib.sha1(f.read()).hexdigest()
        state["files"] = files
        return state

    def start_state(self, unsaved):
        """Full.prj open as saved (three objects, the first one selected, one object on
        the clipboard), or with an object more not saved."""
        for name in ("Copy.prj", "Copy.prv", "New0.prj", "New0.prv", "New1.prj", "New1.prv"):
            if os.path.exists(self.path("projects", name)):
                os.remove(self.path("projects", name))
        self.ok(f"CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=1 ProjectPath={OPENED} UserLevel=5")
        for name in os.listdir(self.path("projects")):
            if name.endswith(".bkp"):
                os.remove(self.path("projects", name))
        if unsaved:
            self.ok("CMD=1400 PosX=100 PosY=10 VF_TYPE=0")
        self.ok("CMD=1200 ObjectID=0 ctrlKey=0")

    def test_each_change_answers_what_happened(self):
        self.made("Other", 1)
        self.made("Full", 2)
        self.ok("CMD=1200 ObjectID=2 ctrlKey=0")
        self.ok("CMD=21000")
        not_written = set()
        for (name, body, unsaved, changed), pages in itertools.product(CASES, PAGES):
            with self.subTest(name, pages=pages):
                self.free()
                self.start_state(unsaved)
                before = self.state()
                self.fill(pages)
                answer = self.web(body)
                self.free()
                after = self.state()
                statuses = [v for k, v in answer if k == "Status"]
                last = statuses[-1] if statuses else None
                what = f"{body}: {answer}\nbefore {before}\nafter {after}"
                if last in ("OK", NOT_WRITTEN):
                    if changed:
                        self.assertTrue(changed(before, after), what)
                else:
                    self.assertEqual(after, before, what)
                if last == NOT_WRITTEN and pages == 0:
                    not_written.add(name)
                    file = dict(answer).get("NotWritten", "")
                    # A file of the data root, by its path there or its name.
                    self.assertTrue(file and not file.startswith("/") and ".." not in file, what)
                    if after["open"] is not None and changed is not None and name not in ("open", "close"):
                        self.assertEqual(after["saved"], 0, what)
                marker = opened_marker(self.m.root)
                if marker is not None:
                    self.assertEqual(marker.lstrip("/"), after["open"], what)
        # With no page free, those that the manager carries out on its own did their change.
        self.assertLessEqual({"text", "barcode", "image", "shape", "divider", "field", "delete", "delete two",
                              "reorder", "text with a counter"}, not_written)


if __name__ == "__main__":
    unittest.main()
