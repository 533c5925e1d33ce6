"""Settings, system time, logs and user files through Apache against the real
manager: 20000, 20005, 20006, 20020, 20021, 20051, 20130, 20200, 20210, 20215, 20220."""
import json
import os
import subprocess
import unittest
from datetime import datetime
from urllib.parse import quote

from gatewayfiles import TracedGatewayTestCase, make_shared_folder, put_shared, read_bytes, texts, xml_valid
from gatewayfixtures import NOT_LOGGED_IN, set_lock, write_users

LOCK = "127.0.0.1\nanna\n5"

# Records the arguments of each run, one line per run.
STAND_IN = """#!/bin/sh
printf '%s %s\\n' "$(basename "$0")" "$*" >> {record}
"""


def body(cmd, *values):
    return f"CMD={cmd} " + " ".join(f"v{i}={quote(v, safe='')}" for i, v in enumerate(values))


class SettingsTest(TracedGatewayTestCase):
    users = staticmethod(write_users)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.record = os.path.join(cls.m.sysroot, "stand-ins.record")
        for tool in ("bin/date", "sbin/hwclock"):
            path = os.path.join(cls.m.sysroot, tool)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(STAND_IN.format(record=cls.record))
            os.chmod(path, 0o755)

    def setUp(self):
        self.root = self.m.root
        set_lock(self.root, LOCK)
        # Canaries beside the data root and in it, outside each user folder.
        self.outside = os.path.join(os.path.dirname(self.root), "canary.txt")
        for canary in (self.outside, self.path("canary.txt"), self.path("fonts/canary.ttf"),
                       self.path("UserPlacesDisk/canary.txt")):
            put_shared(canary, "secret\n")

    def tearDown(self):
        for canary in (self.outside, self.path("canary.txt"), self.path("fonts/canary.ttf"),
                       self.path("UserPlacesDisk/canary.txt")):
            self.assertEqual(read_bytes(canary), b"secret\n")

    def path(self, relative):
        return os.path.join(self.root, relative)

    def cmd(self, text):
        return self.gw.command(text)

    def recorded(self):
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    # ---- settings and time

    def test_save_settings_stores_texts_as_given(self):
        settings = self.path("etc/var/DeviceSettings.xml")
        original = read_bytes(settings).decode()
        try:
            put_shared(settings, original.replace("  <OfflineEditorPrinthead></OfflineEditorPrinthead>\n", ""))
            # The pages send percent-encoded values.
            answer = self.cmd("CMD=20000 Lang=%2541 OfflineEditorPrinthead=Head ReportLevel=1 PrinterHead=X "
                              "dateFormat=%25d%3A%25m%3A%25y dateSeparator=a%26b timeFormat=%3CH%3E "
                              "timeSeparator=%3A")
            # On the PC the printer socket has no listener: its failure member, naming
            # the peer (the socket's path goes to the server's log only), and the
            # settings file named as written.
            self.assertEqual(answer, {"Status": "Error:(SendCommand) Connect not established: "
                                                "printer manager not reached",
                                      "Done": ["file etc/var/DeviceSettings.xml"]})
            self.assertIn(self.path("tmp/printer/socket_printer"), self.gw.log())
            self.assertTrue(xml_valid(settings))
            t = texts(settings)
            self.assertEqual((t["Language"], t["ReportLevel"], t["DateFormat"], t["DateSeparator"],
                              t["TimeFormat"], t["TimeSeparator"]), ("%41", "1", "%d:%m:%y", "a&b", "<H>", ":"))
            self.assertNotIn("OfflineEditorPrinthead", t)
            self.assertEqual(t["AutoLoginEnabled"], "0")
            for name, content in (("missing", None), ("unparseable", "<TVQ_DeviceSettings><Language>")):
                with self.subTest(name):
                    if content is None:
                        os.remove(settings)
                    else:
                        put_shared(settings, content)
                    self.assertEqual(self.cmd(body(20000, "en", "", "0", "", "%d", ".", "%H", ":")),
                                     {"Status": "Error"})
                    self.assertEqual(os.path.exists(settings), content is not None)
                    if content is not None:
                        self.assertEqual(read_bytes(settings), content.encode())
        finally:
            put_shared(settings, original)

    def test_get_system_time_equals_gnu_date(self):
        def gnu_date():
            return subprocess.run(["date", "+%d %m %Y_%H %M %S"], check=True, capture_output=True,
                                  text=True).stdout.strip()
        before = gnu_date()
        answer = self.cmd("CMD=20005")
        after = gnu_date()
        self.assertEqual(list(answer), ["Status", "DateTime"])
        self.assertEqual(answer["Status"], "OK")
        # GNU date's format, and a time between the two readings (equal to one on a quiet machine).
        pattern = "%d %m %Y_%H %M %S"
        got = datetime.strptime(answer["DateTime"], pattern)
        self.assertEqual(got.strftime(pattern), answer["DateTime"])
        self.assertLessEqual(datetime.strptime(before, pattern), got)
        self.assertLessEqual(got, datetime.strptime(after, pattern))

    def test_set_system_time_runs_the_allow_listed_tools(self):
        cases = [
            # day, month, year, hours, minutes, seconds -> the time set (None: refused)
            (("1", "2", "2025", "9", "5", "3"), datetime(2025, 2, 1, 9, 5, 3)),
            (("31", "12", "1999", "23", "59", "59"), datetime(1999, 12, 31, 23, 59, 59)),
            (("07", "08", "2030", "00", "00", "00"), datetime(2030, 8, 7, 0, 0, 0)),
            (("1;", "2", "2025", "9", "5", "3"), None),
            (("1", "2\n", "2025", "9", "5", "3"), None),
            (("1", "2", "2025", "9", "5", "003"), None),
            (("32", "2", "2025", "9", "5", "3"), None),
            (("1", "13", "2025", "9", "5", "3"), None),
            (("1", "2", "25", "9", "5", "3"), None),
            (("1", "2", "2025", "24", "5", "3"), None),
            (("1", "2", "2025", "9", "60", "3"), None),
            (("0", "2", "2025", "9", "5", "3"), None),
            (("1", "2", "2025", "9", "5"), None),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                if os.path.exists(self.record):
                    os.remove(self.record)
                answer = self.cmd(body(20006, *fields))
                runs = self.recorded()
                if expected is None:
                    self.assertEqual((answer, runs), ({"Status": "Error"}, []))
                    continue
                self.assertEqual(answer, {})
                self.assertEqual(len(runs), 2, runs)
                tool, argument = runs[0].split(" ", 1)
                self.assertEqual(tool, "date")
                self.assertEqual(datetime.strptime(argument, "%m%d%H%M%Y.%S"), expected)
                self.assertEqual(runs[1], "hwclock -w")

    def test_set_system_time_reports_a_failed_tool(self):
        path = os.path.join(self.m.sysroot, "sbin/hwclock")
        with open(path) as f:
            working = f.read()
        try:
            with open(path, "w") as f:
                f.write("#!/bin/sh\nexit 3\n")
            self.assertEqual(self.cmd(body(20006, "1", "2", "2025", "9", "5", "3")),
                             {"Status": "Error", "Done": ["editor 30010 date"]})
        finally:
            with open(path, "w") as f:
                f.write(working)

    # ---- logs

    def test_clear_log_while_the_manager_writes_it(self):
        self.m.send("CMD=30020", "Msg=before-the-clear")
        self.assertIn("before-the-clear", self.m.log())
        self.assertEqual(self.cmd(body(20021, "editor")), {"Status": "OK", "Message": ""})
        self.m.send("CMD=30020", "Msg=after-the-clear")
        log = read_bytes(self.m.log_path)
        self.assertNotIn(b"\0", log)
        self.assertNotIn(b"before-the-clear", log)
        # Whole new lines from the start (a log written on at its old offset would begin with NULs).
        self.assertRegex(log, rb"^\d{4}-\d\d-\d\d,")
        self.assertIn(b"after-the-clear", log)
        answer = self.cmd(body(20020, "editor"))
        self.assertEqual(answer["Message"].encode(), read_bytes(self.m.log_path))

    def test_read_log_of_invalid_utf8_and_of_a_missing_log(self):
        printer_log = self.path("log/printer.log")
        put_shared(printer_log, b"ok \xff\xfe end\n")
        status, data = self.gw.post(body(20020, "printer"))
        self.assertEqual(json.loads(data), {"Status": "OK", "Message": "ok \ufffd\ufffd end\n"})
        os.remove(printer_log)
        self.assertEqual(self.cmd(body(20020, "printer")), {"Status": "OK", "Message": ""})

    def test_clear_log_never_follows_a_link(self):
        printer_log = self.path("log/printer.log")
        os.symlink(self.outside, printer_log)
        try:
            self.assertEqual(self.cmd(body(20021, "printer")), {"Status": "Error"})
        finally:
            os.remove(printer_log)
        # Created empty when missing.
        self.assertEqual(self.cmd(body(20021, "printer")), {"Status": "OK", "Message": ""})
        self.assertEqual(read_bytes(printer_log), b"")

    # ---- user files

    def test_file_exists(self):
        make_shared_folder(self.path("UserPlacesDisk/pics/sub"))
        put_shared(self.path("UserPlacesDisk/pics/a.png"), "png")
        pics = self.path("UserPlacesDisk/pics") + "/"
        cases = [
            (pics, "a.png", "File exists"),
            (pics, "sub", "File exists"),
            (pics, "b.png", "OK"),
            (pics, "../canary.txt", "OK"),                # ".." is refused, even inside
            (pics, "../../../canary.txt", "OK"),          # beside the data root: not probed
            (os.path.dirname(self.root) + "/", "canary.txt", "OK"),
            ("UserPlacesDisk/pics/", "a.png", "OK"),      # not absolute
        ]
        for folder, name, status in cases:
            with self.subTest(folder=folder, name=name):
                self.assertEqual(self.cmd(body(20051, folder, name)), {"Status": status})

    def test_text_file_preview(self):
        data = self.path("UserPlacesDisk/CustomData")
        cases = [
            ("crlf.txt", b"a\r\nb\r\n", "a <br/>b <br/><br/>"),
            ("html.txt", b"<b>x & y</b>", "&lt;b&gt;x &amp; y&lt;/b&gt;<br/>"),
            ("empty.txt", b"", "<br/>"),
        ]
        for name, content, preview in cases:
            with self.subTest(name):
                put_shared(os.path.join(data, name), content)
                self.assertEqual(self.cmd(body(20130, "/" + name)), {"Status": "OK", "Preview": preview})
        os.symlink(self.outside, os.path.join(data, "link.txt"))
        for path in ("/missing.txt", "/../canary.txt", "/../../canary.txt", "/link.txt", "/"):
            with self.subTest(path):
                self.assertEqual(self.cmd(body(20130, path)), {"Status": "OK", "Preview": ""})

    def test_font_list(self):
        default = self.path("fonts/Default")
        user = self.path("fonts/User")
        put_shared(os.path.join(user, "Mine.ttf"), "ttf")
        put_shared(os.path.join(user, "Mine.png"), "png")
        put_shared(os.path.join(user, "Bitmap.xml"), "<x/>")
        put_shared(os.path.join(user, "ttf"), "too short")

        def listed(folder, extension):
            names = subprocess.run(["ls", "-U", "-a", folder], check=True, capture_output=True,
                                   text=True).stdout.split("\n")
            return [n for n in names if len(n) >= 4 and n.endswith(extension)]

        def entries(folder, extension, kind):
            return [f"{n[:-4]},{kind}/{n},{kind}" for n in listed(folder, extension)]

        expected = entries(default, "xml", "Default") + entries(default, "ttf", "Default")
        self.assertIn("Font_7x5,Default/Font_7x5.xml,Default", expected)
        answer = self.cmd("CMD=20215")
        self.assertEqual(answer, {"Status": "OK", "FontsList": expected + ["Mine,User/Mine.ttf,User"]})
        os.rename(user, user + ".away")
        try:
            self.assertEqual(self.cmd("CMD=20215"), {"Status": "OK", "FontsList": expected})
        finally:
            os.rename(user + ".away", user)

    def test_uninstall_font(self):
        user = self.path("fonts/User")
        for files in (("MyFont.ttf", "MyFont.png"), ("MyFont.ttf",), ()):
            with self.subTest(files=files):
                for name in files:
                    put_shared(os.path.join(user, name), "x")
                self.assertEqual(self.cmd(body(20210, "MyFont")), {"Status": "OK"})
                self.assertFalse(os.path.exists(os.path.join(user, "MyFont.ttf")))
                self.assertFalse(os.path.exists(os.path.join(user, "MyFont.png")))
        for name in ("../canary", "", "..", "a/../../canary"):
            with self.subTest(name=name):
                self.assertEqual(self.cmd(body(20210, name)), {"Status": "Error"})

    def test_uninstall_image_and_text_file(self):
        put_shared(self.path("UserPlacesDisk/pics/a.png"), "png")
        put_shared(self.path("UserPlacesDisk/CustomData/t.txt"), "t")
        make_shared_folder(self.path("UserPlacesDisk/pics/folder.png"))
        cases = [
            (20200, "/UserPlacesDisk/pics/a.png", "OK", "UserPlacesDisk/pics/a.png"),
            (20200, "/UserPlacesDisk/pics/a.png", "OK", None),       # already gone
            (20200, "/UserPlacesDisk/pics/folder.png", "Error", "UserPlacesDisk/pics/folder.png"),
            (20200, "/../canary.txt", "Error", None),
            (20200, "canary.txt", "Error", None),                     # no separator of its own
            (20220, "t.txt", "OK", "UserPlacesDisk/CustomData/t.txt"),
            (20220, "t.txt", "OK", None),
            (20220, "../canary.txt", "Error", None),
            (20220, "/../../canary.txt", "Error", None),
        ]
        for cmd, name, status, path in cases:
            with self.subTest(cmd=cmd, name=name):
                self.assertEqual(self.cmd(body(cmd, name)), {"Status": status})
                if path:
                    self.assertEqual(os.path.exists(self.path(path)), status == "Error")

    def test_a_file_that_cannot_be_removed_is_an_error(self):
        # The web user may not change a folder that only its owner may write.
        folder = self.path("UserPlacesDisk/CustomData/locked")
        put_shared(os.path.join(folder, "t.txt"), "t")
        put_shared(self.path("fonts/User/Kept.ttf"), "t")
        os.chmod(folder, 0o2750)
        os.chmod(self.path("fonts/User"), 0o2750)
        try:
            self.assertEqual(self.cmd(body(20220, "locked/t.txt")), {"Status": "Error"})
            self.assertEqual(self.cmd(body(20210, "Kept")), {"Status": "Error"})
            self.assertTrue(os.path.exists(os.path.join(folder, "t.txt")))
            self.assertTrue(os.path.exists(self.path("fonts/User/Kept.ttf")))
        finally:
            os.chmod(folder, 0o2770)
            os.chmod(self.path("fonts/User"), 0o2770)
            os.remove(self.path("fonts/User/Kept.ttf"))

    def test_changing_commands_need_the_lock(self):
        settings = self.path("etc/var/DeviceSettings.xml")
        log = self.path("log/editor.log")
        kept = [self.path("fonts/User/Lock.ttf"), self.path("UserPlacesDisk/CustomData/lock.txt"),
                self.path("UserPlacesDisk/lock.png")]
        for path in kept:
            put_shared(path, "x")
        if os.path.exists(self.record):
            os.remove(self.record)
        before = read_bytes(settings)
        set_lock(self.root, None)
        log_size = os.path.getsize(log)
        for text in (body(20000, "x", "", "0", "", "%d", ".", "%H", ":"),
                     body(20006, "1", "2", "2025", "9", "5", "3"), body(20021, "editor"),
                     body(20200, "/UserPlacesDisk/lock.png"), body(20210, "Lock"), body(20220, "lock.txt")):
            with self.subTest(body=text):
                self.assertEqual(self.cmd(text), NOT_LOGGED_IN)
        self.assertEqual(read_bytes(settings), before)
        self.assertEqual(os.path.getsize(log), log_size)
        self.assertEqual(self.recorded(), [])
        for path in kept:
            self.assertTrue(os.path.exists(path))
            os.remove(path)
        self.assertNotIn("Sanitizer", self.gw.log())


if __name__ == "__main__":
    unittest.main()
