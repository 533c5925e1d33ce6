"""A gateway test case for the object web commands: Apache and the gateway in front
of a real manager that logs every command (trace level 100), the login lock held by
127.0.0.1, and answers read as (name, value) pairs in their order."""
import json
import os
import subprocess
import xml.etree.ElementTree as ET

from gatewayfixtures import set_lock, write_users
from objectfiles import edit_object_file, object_file
from gatewayfiles import TracedGatewayTestCase
from tvqmanager import END

SANITIZER_MARKS = ("Sanitizer", "runtime error:")
LOCK = "127.0.0.1\nanna\n5"


def ival(text, default):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def rect(element, missing):
    if element is None:
        return [(k, missing) for k in ("x", "y", "w", "h")]
    return [(k, ival(element.get(k), missing)) for k in ("x", "y", "w", "h")]


def model_group_answer(object_path, project_path):
    """The group answer as ElementTree reads the two files."""
    root = ET.parse(object_path).getroot()
    project = ET.parse(project_path).getroot().findall("Object")
    entries = []
    for o in root.findall("Object"):
        field = o.find("VariableFManager")
        entry = [("Id", ival(o.get("ObjectIDinfo"), -1)), ("Type", o.get("ObjectType", "")),
                 ("VarFManType", field.get("VarFManType", "Normal") if field is not None else "Normal")]
        entry += rect(o, -1)
        if ival(o.get("IsLinked"), 0):
            target = next((p for p in project if p.get("ObjectName") == o.get("LinkedToObject", "")), None)
            entry += [("isLinked", 1), ("ObjectLinkedInfo", rect(target, 0))]
        entry.append(("LinkedObjectsList", [rect(p, 0) for p in project
                                            if p.get("LinkedToObject", "") == o.get("ObjectName", "")]))
        entries.append(entry)
    return [("Status", "OK"), ("Group", rect(root.find("Group"), -1)), ("ObjectList", entries)]


def xpath(path, expression):
    out = subprocess.run(["xmllint", "--xpath", expression, path], capture_output=True, text=True)
    return out.stdout.rstrip("\n")


class LockedWeb:
    """A gateway test case mixin: the test users, the login lock held by 127.0.0.1,
    and no sanitizer report in the server's log at each test's end."""
    users = staticmethod(write_users)

    def setUp(self):
        set_lock(self.m.root, LOCK)

    def tearDown(self):
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)


class ObjectWebTestCase(LockedWeb, TracedGatewayTestCase):

    def web(self, body):
        """The answer as a list of (name, value) pairs, in order."""
        status, data = self.gw.post(body)
        self.assertEqual(status, 200)
        return json.loads(data, object_pairs_hook=list)

    def work(self, name):
        return os.path.join(self.m.workdir, name)

    def send(self, *lines):
        return self.m.send(*lines)

    def text(self, x, y, name, **attrs):
        """A new text object named and written `name`, set up through the manager's socket."""
        self.assertEqual(self.send("CMD=1400", f"POS={x} {y}"), END)
        edit_object_file(self.work("Object.tmp"), ObjectName=name, Text=name, **attrs)
        self.assertEqual(self.send("CMD=1300"), END)
        return int(object_file(self.work("Object.tmp"))[1][0]["ObjectIDinfo"])

    def new_project(self, name):
        self.assertEqual(self.send("CMD=1000", f"ProjectPath=projects/{name}"), END)

    def rectangle(self, x, y, x2, y2):
        self.assertEqual(self.send("CMD=1460", f"POS={x} {y}", f"POS2={x2} {y2}", "ShapeType=0"), END)
        return int(object_file(self.work("Object.tmp"))[1][0]["ObjectIDinfo"])

    def names(self):
        return [o.get("ObjectName") for o in ET.parse(self.work("Project.tmp")).getroot().findall("Object")]

    def selected(self):
        return [int(o["ObjectIDinfo"]) for o in object_file(self.work("Object.tmp"))[1]]

    def log_lines(self):
        return self.m.log().count("(Editor Manager) Command:")

    def group(self):
        return model_group_answer(self.work("Object.tmp"), self.work("Project.tmp"))

    # ---- the group answer
