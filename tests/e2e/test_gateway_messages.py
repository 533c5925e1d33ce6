"""Message and report web commands through tvq-www-manager: the message files as
the message library writes them (20010), copying them into the logs and emptying
them (20011), the report markers (20060); and, with the real editor-mode manager,
confirming and removing messages, the editor's printouts, the calibration tool and
the printer's screen (stand-in programs under TVQ_SYSROOT record their arguments)."""
import os
import re
import subprocess
import unittest
import xml.etree.ElementTree as ET

from printersocketstandin import StandInCase, WebRunner, connect_error
from test_editor_objects_system import install_stand_ins
from tvqgateway import BIN_DIR
from tvqmanager import Manager

S = "Status"
NOTIX_POST = os.path.join(BIN_DIR, "notix_post")
E1100, W1111, I99110 = 5, 6, 31  # message codes as the manager posts them
HEADER = b"-" * 31 + b" USER CONFIRMED MESSAGES " + b"-" * 24 + b"\n"
FOOTER = b"-" * 80 + b"\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def entries(path, printer):
    """The answer's entries for a message file, built with Python's own parser."""
    root = ET.parse(path).getroot()
    children = list(root)
    first = next(i for i, c in enumerate(children) if c.tag == "Msg")
    out = []
    for node in children[first:]:
        a = node.attrib
        entry = [("Type", a.get("Type", "")), ("ID", a.get("ID", ""))]
        if printer:
            source = a.get("ID", "")
            digits = source[:len(source) - len(source.lstrip("0123456789"))]
            entry.append(("ObjectIDinfo", int(digits) if digits else 0))
        entry += [(k, a.get(k, "")) for k in ("Priority", "Time", "Text", "UID")]
        entry.append(("MsgSource", "Printer" if printer else "Editor"))
        out.append(entry)
    return out


class MessageFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager()
        cls.web = WebRunner(cls.m)
        cls.editor_msg = os.path.join(cls.m.root, "tmp", "editor", "editor.msg")
        cls.printer_msg = os.path.join(cls.m.root, "tmp", "printer", "printer.msg")
        cls.editor_log = os.path.join(cls.m.root, "log", "editor.log")
        cls.printer_log = os.path.join(cls.m.root, "log", "printer.log")
        os.makedirs(os.path.dirname(cls.printer_msg), exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    def setUp(self):
        self.web.login()
        for p in (self.editor_msg, self.printer_msg):
            if os.path.lexists(p):
                os.remove(p)

    def post(self, path, code, obj=None):
        args = [NOTIX_POST, os.path.join(self.m.root, "bin", "Notix.dll"), self.m.root, path, str(code)]
        if obj is not None:
            args.append(str(obj))
        out = subprocess.run(args, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.strip()

    def status(self):
        answer = self.web.run("CMD=20010")
        self.assertEqual([name for name, _ in answer], [S, "EditorMessages", "PrinterMessages"])
        self.assertEqual(answer[0], (S, "OK"))
        return answer[1][1], answer[2][1]

    def test_files_written_by_the_message_library(self):
        self.assertEqual(self.status(), ([], []))
        self.post(self.editor_msg, E1100)
        self.post(self.editor_msg, W1111, 3)
        self.post(self.printer_msg, E1100, 12)
        self.post(self.printer_msg, I99110)
        editor, printer = self.status()
        self.assertEqual(editor, entries(self.editor_msg, False))
        self.assertEqual(printer, entries(self.printer_msg, True))
        self.assertEqual([dict(e)["ID"] for e in editor], ["E1100", "W1111"])
        # The leading digits of the ID, whatever object the message names.
        self.assertEqual([dict(e)["ObjectIDinfo"] for e in printer], [0, 0])
        self.assertTrue(all(dict(e)["Text"] for e in editor + printer))
        self.web.logout()  # a read: open without the login
        self.assertEqual(self.status(), (editor, printer))

    def test_hand_made_files(self):
        write(self.printer_msg, '<?xml version="1.0"?>\n<TVQ_Messages>\n  <Group Text="before"/>\n'
              '  <Msg Type="E" ID="12" Priority="1" Time="5" UID="4" ObjectID="3"/>\n  <!-- note -->\n'
              '  <Note Text="after" ID="7x"/>\n</TVQ_Messages>\n')
        editor, printer = self.status()
        self.assertEqual(editor, [])
        self.assertEqual(printer, entries(self.printer_msg, True))
        self.assertEqual(printer, [
            [("Type", "E"), ("ID", "12"), ("ObjectIDinfo", 12), ("Priority", "1"), ("Time", "5"), ("Text", ""),
             ("UID", "4"), ("MsgSource", "Printer")],
            [("Type", ""), ("ID", "7x"), ("ObjectIDinfo", 7), ("Priority", ""), ("Time", ""), ("Text", "after"),
             ("UID", ""), ("MsgSource", "Printer")]])
        for name, text in [("empty", ""), ("unparseable", "<TVQ_Messages><Msg ID='E1'"),
                           ("wrong root", "<Messages><Msg ID='E1'/></Messages>"),
                           ("no Msg", "<TVQ_Messages><Note/></TVQ_Messages>")]:
            with self.subTest(name):
                write(self.editor_msg, text)
                write(self.printer_msg, text)
                self.assertEqual(self.status(), ([], []))

    def test_confirm_copies_into_the_logs_and_empties(self):
        self.post(self.editor_msg, E1100)
        self.post(self.printer_msg, E1100, 3)
        write(self.editor_log, b"first line\n")
        write(self.printer_log, b"")
        editor_text, printer_text = read(self.editor_msg), read(self.printer_msg)
        inode = os.stat(self.editor_msg).st_ino
        self.assertEqual(self.web.run("CMD=20011"), [])
        self.assertEqual(read(self.editor_log), b"first line\n" + HEADER + editor_text + FOOTER)
        self.assertEqual(read(self.printer_log), HEADER + printer_text + FOOTER)
        self.assertEqual(len(HEADER), 81)
        self.assertEqual((read(self.editor_msg), read(self.printer_msg)), (b"", b""))
        self.assertEqual(os.stat(self.editor_msg).st_ino, inode)  # emptied in place
        # Empty files, twice: nothing written.
        for _ in range(2):
            self.assertEqual(self.web.run("CMD=20011"), [])
            self.assertEqual(read(self.editor_log), b"first line\n" + HEADER + editor_text + FOOTER)
            self.assertEqual(read(self.printer_log), HEADER + printer_text + FOOTER)
            self.assertEqual(read(self.editor_msg), b"")
        # The library posts into the emptied file again.
        self.post(self.editor_msg, W1111)
        self.assertEqual([dict(e)["ID"] for e in self.status()[0]], ["W1111"])
        # Missing files: nothing done.
        os.remove(self.editor_msg)
        os.remove(self.printer_msg)
        self.assertEqual(self.web.run("CMD=20011"), [])
        self.assertFalse(os.path.exists(self.editor_msg) or os.path.exists(self.printer_msg))

    def test_confirms_racing_posts_lose_and_repeat_no_message(self):
        # The library appends in place while the web copies the file into the log
        # and empties it, again and again: every message lands once, in the log
        # or in the file.
        write(self.printer_log, b"")
        for rounds in range(3):
            with self.subTest(round=rounds):
                os.truncate(self.printer_log, 0)
                if os.path.lexists(self.printer_msg):
                    os.remove(self.printer_msg)
                poster = subprocess.Popen(
                    [NOTIX_POST, os.path.join(self.m.root, "bin", "Notix.dll"), self.m.root, self.printer_msg,
                     str(E1100), "3", "1000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                confirms = 0
                while poster.poll() is None:
                    self.assertEqual(self.web.run("CMD=20011"), [])
                    confirms += 1
                out, err = poster.communicate()
                self.assertEqual((poster.returncode, out.strip()), (0, "1000"), err)
                self.assertEqual(self.web.run("CMD=20011"), [])
                self.assertEqual(read(self.printer_msg), b"")
                logged = [int(u) for u in re.findall(rb'UID="(\d+)"', read(self.printer_log))]
                self.assertEqual(sorted(logged), list(range(1, 1001)))
                self.assertGreater(confirms, 1)

    def test_a_log_that_cannot_take_the_block_keeps_the_messages(self):
        def folder(path):
            os.makedirs(path)

        def full(path):
            os.symlink("/dev/full", path)

        for name, make in (("folder", folder), ("/dev/full", full)):
            with self.subTest(name):
                self.post(self.editor_msg, E1100)
                self.post(self.printer_msg, I99110)
                before = read(self.editor_msg), read(self.printer_msg)
                for log in (self.editor_log, self.printer_log):
                    if os.path.isdir(log) and not os.path.islink(log):
                        os.rmdir(log)
                    elif os.path.lexists(log):
                        os.remove(log)
                    make(log)
                self.assertEqual(self.web.raw("CMD=20011"), b"{}\n")
                self.assertIn(b"Error: cannot", self.web.last_stderr)
                self.assertEqual((read(self.editor_msg), read(self.printer_msg)), before)
                for log in (self.editor_log, self.printer_log):
                    if os.path.islink(log):
                        os.remove(log)
                    else:
                        os.rmdir(log)
                os.remove(self.editor_msg)
                os.remove(self.printer_msg)

    def test_message_file_links_are_not_followed(self):
        target = os.path.join(self.m.tmp, "elsewhere.msg")
        text = '<TVQ_Messages><Msg Type="E" ID="E1100" Priority="1" Time="5" Text="t" UID="1"/></TVQ_Messages>'
        write(target, text)
        os.symlink(target, self.editor_msg)
        self.assertEqual(self.status(), ([], []))
        self.assertEqual(self.web.raw("CMD=20011"), b"{}\n")
        self.assertEqual(read(target), text.encode())

    def test_refused_without_the_login(self):
        self.post(self.editor_msg, E1100)
        before = read(self.editor_msg)
        self.web.logout()
        self.assertEqual(self.web.run("CMD=20011"), [(S, "Error:NotLoggedIn")])
        self.assertEqual(read(self.editor_msg), before)

    def test_report_markers(self):
        folder = os.path.join(self.m.root, "tmp", "serviceReport")
        os.makedirs(folder, exist_ok=True)
        complete, error = os.path.join(folder, "complete"), os.path.join(folder, "error")
        cases = [
            ("report.zip\n", None, [(S, "Complete"), ("Message", "report.zip")]),
            ("report.zip", None, [(S, "Complete"), ("Message", "report.zip")]),
            ("report.zip\n", "", [(S, "Complete"), ("Message", "report.zip")]),
            ("", None, [(S, "Complete"), ("Message", "")]),
            (None, "", [(S, "Error")]),
            (None, None, [(S, "Wait")]),
        ]
        for complete_text, error_text, want in cases:
            with self.subTest(complete=complete_text, error=error_text):
                for path, text in ((complete, complete_text), (error, error_text)):
                    if text is None:
                        if os.path.exists(path):
                            os.remove(path)
                    else:
                        write(path, text)
                self.assertEqual(self.web.run("CMD=20060"), want)
                for path, text in ((complete, complete_text), (error, error_text)):
                    self.assertEqual(os.path.exists(path), text is not None)  # left in place


class RealEditorTest(StandInCase):
    """The editor commands against the real editor-mode manager."""

    @classmethod
    def setUpClass(cls):
        cls.m = Manager(setup=install_stand_ins)
        cls.web = WebRunner(cls.m)
        cls.m.start()
        cls.calls_log = os.path.join(cls.m.sysroot, "calls.log")
        cls.secrets = os.path.join(cls.m.root, "etc", "var", "GatewaySecrets.xml")

    @classmethod
    def tearDownClass(cls):
        cls.m.stop()
        cls.m.close()

    def tearDown(self):
        super().tearDown()
        if os.path.exists(self.secrets):
            os.remove(self.secrets)

    def calls(self):
        try:
            return read(self.calls_log).decode()
        except FileNotFoundError:
            return ""

    def program(self, name):
        return os.path.join(self.m.sysroot, name)

    def xml_messages(self):
        out = subprocess.run(["xmllint", "--xpath", "//Msg/@UID", self.m.msg_path], capture_output=True, text=True)
        return out.stdout.split()

    def test_messages_listed_confirmed_and_removed(self):
        self.m.send("CMD=3100", "UID=0")
        self.m.send("CMD=1100")  # no project open: the manager posts E1100
        answer = dict(self.web.run("CMD=20010"))
        editor, printer = answer["EditorMessages"], answer["PrinterMessages"]
        self.assertEqual([dict(e)["ID"] for e in editor], ["E1100"])
        self.assertEqual(printer, [])
        uid = dict(editor[0])["UID"]
        self.assertEqual(self.xml_messages(), [f'UID="{uid}"'])
        self.assertEqual(self.web.run(f"CMD=3100 MsgID={uid}"), [(S, "OK")])
        self.assertEqual(self.xml_messages(), [])
        # Type 1 (errors): the editor's go; the printer is not there.
        self.m.send("CMD=1100")
        self.m.send("CMD=1100")
        self.assertEqual(len(self.m.messages()), 2)
        p = self.web.printer_socket
        self.assertEqual(self.web.run("CMD=3101 Type=1"),
                         [(S, connect_error(p)), (S, "Error"), ("Done", ["editor 3101"])])
        self.assertEqual(self.m.messages(), [])
        self.m.send("CMD=1100")
        printer = self.listen("ok")
        self.assertEqual(self.web.run("CMD=3101 Type=1"), [(S, "OK")])
        self.assertEqual(printer.take(), [b"CMD=13101\nType=1\n__END__\n"])
        self.assertEqual(self.m.messages(), [])

    def test_printouts_are_judged(self):
        # Without a project the manager refuses them; with one it prints.
        for opened in (False, True):
            if opened:
                self.m.send("CMD=1001", "ProjectTemplatePath=ProjectTemplates/Example label.prj",
                            "ProjectPath=projects/printout.prj")
            for n in (3000, 3010):
                with self.subTest(n=n, opened=opened):
                    self.assertEqual(self.web.run(f"CMD={n}"), [(S, "OK" if opened else "Error")])
        self.m.send("CMD=1050")

    def test_calibration_access_code(self):
        tool = self.program("root/factory/lcd-calibration")
        for typed in ("Quorpak", "quorpa", "quorpakk", "", "%71uorpak%00"):
            with self.subTest(typed=typed):
                before = self.calls()
                self.assertEqual(self.web.run(f"CMD=20016 passwd={typed}"), [(S, "Bad passwd")])
                self.assertEqual(self.calls(), before)
        before = self.calls()
        self.assertEqual(self.web.run("CMD=20016 passwd=quorpak"), [(S, "OK")])
        self.assertEqual(self.web.run("CMD=20016 passwd=%71uorpak"), [(S, "OK")])  # decoded once
        self.assertEqual(self.calls(), before + "lcd-calibration\n" * 2)
        write(self.secrets, '<?xml version="1.0"?>\n<TVQ_GatewaySecrets><Calibration AccessCode="n3w c0de"/>'
                            '</TVQ_GatewaySecrets>\n')
        before = self.calls()
        self.assertEqual(self.web.run("CMD=20016 passwd=quorpak"), [(S, "Bad passwd")])
        self.assertEqual(self.calls(), before)
        self.assertEqual(self.web.run("CMD=20016 passwd=n3w%20c0de"), [(S, "OK")])
        self.assertEqual(self.calls(), before + "lcd-calibration\n")
        os.remove(self.secrets)
        # The tool's failure, and a tool that runs past the manager's limit.
        for marker, content in ((".status", "1"), (".sleep", "")):
            with self.subTest(marker):
                write(tool + marker, content)
                try:
                    self.assertEqual(self.web.run("CMD=20016 passwd=quorpak"), [(S, "Error")])
                finally:
                    os.remove(tool + marker)

    def test_printer_screen(self):
        grab = f"fbgrab [{self.m.sysroot}/tmp/tvq/editor/test.png]\n"
        before = self.calls()
        self.assertEqual(self.web.run("CMD=20500"), [(S, "OK")])
        self.assertEqual(self.calls(), before + grab)
        # A click: exactly its line to the screen socket, then the grab.
        pui = self.listen("ok", self.web.pui_socket, raw=True)
        before = self.calls()
        self.assertEqual(self.web.run("CMD=20501 x=10 y=20"), [(S, "OK")])
        self.assertEqual(pui.take(), [b"MOVE: 10,20\n"])
        self.assertEqual(self.calls(), before + grab)
        self.stop_all()
        # No screen socket: the link's error, the grab all the same, then "Error" and the
        # grab named as done.
        before = self.calls()
        self.assertEqual(self.web.run("CMD=20501 x=1 y=2"), [(S, connect_error(self.web.pui_socket)), (S, "Error"),
                                                            ("Done", ["editor 30010"])])
        self.assertEqual(self.calls(), before + grab)
        # A failing grab.
        write(self.program("usr/bin/fbgrab") + ".status", "1")
        try:
            self.assertEqual(self.web.run("CMD=20500"), [(S, "Error")])
        finally:
            os.remove(self.program("usr/bin/fbgrab") + ".status")


if __name__ == "__main__":
    unittest.main()
