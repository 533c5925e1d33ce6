"""No value from a web client can break an XML file, through Apache and the real
manager: every text value of the commands that write users, groups, device settings,
printing parameters, the printer list and an object's text, sent as a control
character, ill-formed UTF-8, a surrogate or U+FFFE/U+FFFF, is either refused with
every file under etc/ and the project unchanged, or stored with every XML file of
the data root still parsing. Text that XML can hold is stored as sent."""
import os
import subprocess
import unittest
import xml.etree.ElementTree as ET

from changeobject import body, text_values
from gatewayfixtures import put, set_lock
from loginfixtures import hashed
from tvqgateway import GatewayTestCase
from tvqmanager import END

OK = {"Status": "OK"}
ADMIN_LOCK = "127.0.0.1\nadmin\n0"
BAD = ["%01", "%1F", "%FF%FE", "%C0%80", "%ED%A0%80", "%EF%BF%BE", "%EF%BF%BF"]
MARK = "QQMARKQQ"  # replaced by the value in each request
PROJECT = "projects/Xml/P.prj"

# One request per text value; the value stands where the mark is.
REQUESTS = [
    f"CMD=20400 id=9 mode=add login={MARK} passwd=pw groups=g0 image=",
    f"CMD=20400 id=9 mode=add login=nine passwd=pw groups={MARK} image=",
    f"CMD=20400 id=9 mode=add login=nine passwd=pw groups=g0 image={MARK}",
    f"CMD=20400 id={MARK} mode=add login=nine passwd=pw groups=g0 image=",
    f"CMD=20401 id=1 mode=edit login={MARK} passwd= groups=g0 image=",
    f"CMD=20401 id=1 mode=edit login=admin passwd= groups={MARK} image=",
    f"CMD=20401 id=1 mode=edit login=admin passwd= groups=g0 image={MARK}",
    f"CMD=20403 id=gx mode=add name={MARK} image=",
    f"CMD=20403 id=gx mode=add name=New image={MARK}",
    f"CMD=20403 id={MARK} mode=add name=New image=",
    f"CMD=20403 id=g0 mode=edit name={MARK} image=",
    f"CMD=20406 id=1 login={MARK} UserLevel=0 oldPasswd=secret newPasswd= newPasswd2= image=",
    f"CMD=20406 id=1 login=admin UserLevel=0 oldPasswd=secret newPasswd= newPasswd2= image={MARK}",
    f"CMD=20409 enabled=0 username={MARK}",
    f"CMD=20409 enabled={MARK} username=admin",
] + [
    "CMD=20000 " + " ".join(f"{k}={MARK if k == key else v}" for k, v in (
        ("Lang", "English"), ("OfflineEditorPrinthead", "Head"), ("ReportLevel", "1"), ("PrinterHead", "X"),
        ("DateFormat", "dd.mm.yyyy"), ("DateSeparator", "."), ("TimeFormat", "hh:mm"), ("TimeSeparator", ":")))
    for key in ("Lang", "OfflineEditorPrinthead", "ReportLevel", "DateFormat", "DateSeparator", "TimeFormat",
                "TimeSeparator")
] + [
    f"CMD=20145 v0={MARK} v1=45.5 v2=1",
    f"CMD=20145 v0=12 v1={MARK} v2=1",
    f"CMD=20145 v0=12 v1=45.5 v2={MARK}",
    f"CMD=20103 id=0 mode=add n={MARK} ip=10.0.0.5 m=TVQ-A",
    f"CMD=20103 id=0 mode=add n=Line1 ip=10.0.0.5 m={MARK}",
    f"CMD=20103 id={MARK} mode=add n=Line1 ip=10.0.0.5 m=TVQ-A",
    f"CMD=20116 ips=10.0.0.6 models={MARK}",
    f"CMD=20116 ips={MARK} models=TVQ-A",
]


def write_admin(root):
    put(os.path.join(root, "etc/var/Users.xml"),
        '<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers>\n'
        f'  <User id="1" login="admin" image="nobody.png" passwd="{hashed("g0")}"><Group id="g0"/></User>\n'
        '</TVQ_EditorUsers>\n')
    put(os.path.join(root, "etc/static/Groups.xml"),
        '<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorGroups>\n'
        '  <Group id="g0" image="nobody.png" name="Admins" priority="0"/>\n</TVQ_EditorGroups>\n')


def is_xml(path):
    try:
        with open(path, "rb") as f:
            head = f.read(64).lstrip()
    except OSError:
        return False
    return head.startswith(b"<?xml") or head.startswith(b"<TVQ")


class XmlValuesApacheTest(GatewayTestCase):
    users = staticmethod(write_admin)

    def setUp(self):
        set_lock(self.m.root, ADMIN_LOCK)

    def tearDown(self):
        self.assertNotIn("Sanitizer", self.gw.log())
        self.assertIsNone(self.m.proc.poll())

    def path(self, relative):
        return os.path.join(self.m.root, relative)

    def guarded(self):
        """The bytes of every file under etc/ and of the project."""
        files = {}
        for d, _, names in os.walk(self.path("etc")):
            for n in names:
                with open(os.path.join(d, n), "rb") as f:
                    files[os.path.relpath(os.path.join(d, n), self.m.root)] = f.read()
        with open(self.path(PROJECT), "rb") as f:
            files[PROJECT] = f.read()
        return files

    def restore(self, files):
        """Puts back the guarded files as they were (each case starts alike)."""
        now = self.guarded()
        for name in now.keys() - files.keys():
            os.remove(self.path(name))
        for name, data in files.items():
            if now.get(name) != data:
                with open(self.path(name), "wb") as f:
                    f.write(data)

    def assert_all_xml_parses(self):
        xml_files = [os.path.join(d, n) for d, _, names in os.walk(self.m.root) for n in names
                     if not n.endswith(".lock") and is_xml(os.path.join(d, n))]
        self.assertGreater(len(xml_files), 5)
        r = subprocess.run(["xmllint", "--noout", *xml_files], capture_output=True, text=True, errors="replace")
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])

    def send(self, *lines):
        self.assertEqual(self.m.send(*lines), END, lines)

    def change_text(self, encoded):
        """1300 on the project's one text object with the (URL-encoded) text, then 1020."""
        request = body(text_values("Normal", name="T", script="", text=MARK)).replace(MARK, encoded)
        first = self.gw.command(request)
        second = self.gw.command("CMD=1020 overwriteFile=1 Filename=")
        return first, second

    def test_values_xml_cannot_hold(self):
        os.makedirs(self.path("projects/Xml"), exist_ok=True)
        self.send("CMD=1000", "ProjectPath=" + PROJECT)
        self.send("CMD=1400", "POS=4 4")
        self.assertEqual([a.get("Status") for a in self.change_text("start")], ["OK", "OK"])

        cases = [(request, value) for request in REQUESTS for value in BAD]
        cases += [("1300+1020", value) for value in BAD]
        start = self.guarded()
        for request, value in cases:
            with self.subTest(request, value=value):
                set_lock(self.m.root, ADMIN_LOCK)
                self.restore(start)  # a case that stored something does not carry over
                before = self.guarded()
                if request == "1300+1020":
                    answers = self.change_text(value)
                else:
                    answers = (self.gw.command(request.replace(MARK, value)),)
                if all(a.get("Status") == "OK" for a in answers):
                    self.assert_all_xml_parses()
                else:
                    self.assertEqual(self.guarded(), before, answers)
                self.assertTrue(all(a.get("Status") for a in answers), answers)
        # What the table left behind (no case changed a file): still parses.
        self.assert_all_xml_parses()

        # The project still opens and holds its text; the admin logs in and carries on.
        self.send("CMD=1010", "ProjectPath=" + PROJECT)
        texts = [o.get("Text") for o in ET.parse(self.path(PROJECT)).getroot().iter("Object")]
        self.assertEqual(texts, ["start"])
        set_lock(self.m.root, None)
        login = self.gw.command("CMD=20450 id=1 password=secret forceLogin=1 R=x")
        self.assertEqual((login["Status"], login["LoggedUserName"]), ("OK", "admin"))
        self.assertEqual(self.gw.command("CMD=1030 UserLevel=0")["Status"], "OK")

    def test_text_xml_can_hold_is_stored_as_sent(self):
        name = "\u00c9quipe \u20ac \U0001F600"
        login = "Zo\u00eb \u20ac \U0001F600"
        encode = lambda text: "".join(f"%{b:02X}" for b in text.encode())
        c = self.gw.command
        self.assertEqual(c(f"CMD=20403 id=ge mode=add name={encode(name)} image="), OK)
        self.assertEqual(c(f"CMD=20400 id=7 mode=add login={encode(login)} passwd=pw groups=ge image="), OK)
        self.assert_all_xml_parses()
        groups = ET.parse(self.path("etc/static/Groups.xml")).getroot()
        self.assertEqual([g.get("name") for g in groups.iter("Group") if g.get("id") == "ge"], [name])
        users = ET.parse(self.path("etc/var/Users.xml")).getroot()
        self.assertEqual([u.get("login") for u in users.iter("User") if u.get("id") == "7"], [login])
        set_lock(self.m.root, None)
        answer = c("CMD=20450 id=7 password=pw forceLogin=1 R=x")
        self.assertEqual((answer["Status"], answer["LoggedUserName"]), ("OK", login))

        # An object's text with accents, "€", an emoji and DEL reaches the project as sent.
        os.makedirs(self.path("projects/Xml"), exist_ok=True)
        self.send("CMD=1000", "ProjectPath=projects/Xml/Kept.prj")
        self.send("CMD=1400", "POS=4 4")
        text = "\u00e9t\u00e9 \u20ac \U0001F600 \x7f"
        changed, saved = self.change_text(encode(text))
        self.assertEqual(changed.get("Status"), "OK")
        self.assertEqual(saved, OK)
        project = ET.parse(self.path("projects/Xml/Kept.prj")).getroot()
        self.assertEqual([o.get("Text") for o in project.iter("Object")], [text])


if __name__ == "__main__":
    unittest.main()
