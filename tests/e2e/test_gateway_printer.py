"""Printer control web commands through tvq-www-manager, run as the CGI user runs
it, against a stand-in at the printer's sockets (and the editor's, for 3101): the
frames sent, the answers for each reply, the device files read and the start-up
settings kept."""
import os
import shutil
import subprocess
import unittest

from gatewayfixtures import CHANGES
from printerstandin import MODES, StandIn, StandInCase, WebRunner, connect_error, link_error
from tvqmanager import Manager

S = "Status"


def frame(*lines):
    return "".join(l + "\n" for l in lines).encode() + b"__END__\n"


def judged(mode, path):
    """The answer of a judged command after one exchange in that mode."""
    error = link_error(mode, path)
    return ([(S, error)] if error else []) + [(S, "OK" if mode == "ok" else "Error")]


class PrinterSocketTest(StandInCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager()
        cls.web = WebRunner(cls.m)
        cls.drv = os.path.join(cls.m.sysroot, "sys", "devices", "tvq-printer")
        os.makedirs(cls.drv)
        os.makedirs(os.path.join(cls.m.root, "tmp", "printer"), exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    # ---- exchanges

    def check_replies(self, cases, want):
        """Each (body, frames) case in each reply mode: the answer want(mode, frames),
        and the frames the stand-in received."""
        for body, frames in cases:
            for mode in MODES:
                with self.subTest(body=body, reply=mode):
                    s = self.listen(mode)
                    self.assertEqual(self.web.run(body), want(mode, frames))
                    if s:
                        self.assertEqual(s.take(), frames)
                    self.stop_all()

    def test_judged_commands_frames_and_status(self):
        p = self.web.printer_socket
        cases = [
            ("CMD=10002", [frame("CMD=10002")]),
            ("CMD=10050", [frame("CMD=10050")]),
            ("CMD=10051", [frame("CMD=10051")]),
            ("CMD=11020", [frame("CMD=11020")]),
            ("CMD=30000 DontCheckRemoteLock=1", [frame("CMD=30000")]),
            ("CMD=30001", [frame("CMD=30001")]),
            ("CMD=13100 MsgID=7", [frame("CMD=13100", "UID=7")]),
            ("CMD=13100 MsgID=", [frame("CMD=13100", "UID=-1")]),
            ("CMD=30030", [frame("CMD=30030", "ReportCmd=8")]),
        ]
        self.check_replies(cases, lambda mode, frames: judged(mode, p))

    def test_commands_without_an_answer_of_their_own(self):
        p = self.web.printer_socket
        cases = [
            ("CMD=20300 mode=1", [frame("CMD=10060")]),
            ("CMD=20300 mode=0", [frame("CMD=10061")]),
            ("CMD=20300 mode=2", [frame("CMD=20300")]),
            ("CMD=20300 mode=", [frame("CMD=20300")]),
            ("CMD=20090 clearUserInfo=1 clearServiceInfo=0", [frame("CMD=30030", "ReportCmd=1")]),
            ("CMD=20090 clearUserInfo=0 clearServiceInfo=1", [frame("CMD=30030", "ReportCmd=2")]),
            ("CMD=20090 clearUserInfo=1 clearServiceInfo=1", [frame("CMD=30030", "ReportCmd=3")]),
            ("CMD=20090 clearUserInfo=0 clearServiceInfo=0", []),
            ("CMD=20090 clearUserInfo= clearServiceInfo=", []),
        ]

        def own_answer(mode, frames):
            error = link_error(mode, p) if frames else None
            return [(S, error)] if error else []

        self.check_replies(cases, own_answer)

    def test_message_types_removed_on_both_sockets(self):
        p, e = self.web.printer_socket, self.web.editor_socket
        for mode in MODES:
            with self.subTest(reply=mode):
                printer = self.listen(mode)
                editor = self.listen(mode, e)
                want = [(S, x) for x in (link_error(mode, e), link_error(mode, p)) if x]
                want.append((S, "OK" if mode == "ok" else "Error"))
                self.assertEqual(self.web.run("CMD=3101 Type=2"), want)
                if printer:
                    self.assertEqual(editor.take(), [frame("CMD=3101", "Type=2")])
                    self.assertEqual(printer.take(), [frame("CMD=13101", "Type=2")])
                self.stop_all()
        # Judged on the printer's answer: the editor's success does not hide its failure.
        for editor_mode, printer_mode, status in (("ok", "error", "Error"), ("error", "ok", "OK")):
            with self.subTest(editor=editor_mode, printer=printer_mode):
                self.listen(editor_mode, e)
                self.listen(printer_mode)
                self.assertEqual(self.web.run("CMD=3101 Type=1"), [(S, status)])
                self.stop_all()

    def test_print_start_and_the_must_edit_file(self):
        must_edit = os.path.join(self.m.root, "tmp", "printer", "MustEdit.tmp")
        start = [frame("CMD=15050"), frame("CMD=10000")]
        cases = [
            (True, "0", None), (True, "1", start), (True, "", None),
            (False, "0", start), (False, "1", start), (False, "", start),
        ]
        for present, force, frames in cases:
            with self.subTest(must_edit=present, force=force):
                if present:
                    open(must_edit, "w").close()
                elif os.path.exists(must_edit):
                    os.remove(must_edit)
                s = self.listen("ok")
                answer = self.web.run(f"CMD=10000 forcePrint={force}")
                if frames is None:
                    self.assertEqual(answer, [(S, "MustEdit")])
                    self.assertEqual(s.take(), [])
                else:
                    self.assertEqual(answer, [(S, "OK")])
                    self.assertEqual(s.take(), frames)
                self.stop_all()
        if os.path.exists(must_edit):
            os.remove(must_edit)
        for mode in MODES:
            with self.subTest(reply=mode):
                s = self.listen(mode)
                error = link_error(mode, self.web.printer_socket)
                want = [(S, error)] * 2 + [(S, "Error")] if error else judged(mode, self.web.printer_socket)
                self.assertEqual(self.web.run("CMD=10000 forcePrint=0"), want)
                if s:
                    self.assertEqual(s.take(), start)
                self.stop_all()

    def test_refused_without_the_login(self):
        numbers = [3101, 10000, 10002, 10050, 10051, 11010, 11020, 13100, 20090, 20300, 20350,
                   20501, 30000, 30001, 30030]
        self.assertTrue(set(numbers) <= CHANGES)
        printer = self.listen("ok")
        pui = self.listen("ok", self.web.pui_socket, raw=True)
        editor = self.listen("ok", self.web.editor_socket)
        self.web.logout()
        for n in numbers:
            with self.subTest(n):
                self.assertEqual(self.web.run(f"CMD={n} a=1 b=1"), [(S, "Error:NotLoggedIn")])
        self.assertEqual(printer.take() + pui.take() + editor.take(), [])

    # ---- device files

    def put(self, path, text):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)
        if text is None:
            return
        if text is os.mkdir:
            os.makedirs(path)
            return
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)

    def test_status_from_the_device_files(self):
        control = os.path.join(self.drv, "control")
        bat = os.path.join(self.m.sysroot, "sys", "devices", "tvq_avr_com")
        ink = os.path.join(self.m.sysroot, "tmp", "tvq", "ims_report")
        running = "Driver status: D0102 printing\nCurrent project: /1.prj\nend\n"
        ink_ok = "Status:(S90010) Ink OK\nInk level [%]:87\nInk color:Black\n"
        full_ink = [("InkStatus", "(S90010) Ink OK"), ("InkLevel", "87"), ("InkColor", "Black")]
        empty_ink = [("InkStatus", ""), ("InkLevel", ""), ("InkColor", "")]

        def status(printing, code, project, cap="80", state="Charging"):
            return [(S, "OK"), ("IsPrinting", printing), ("StatusCode", code), ("CurrentProject", project),
                    ("BatteryCapacity", cap), ("BatteryStatus", state)]

        long_text = "Driver status: D0101" + "x" * 1010 + "Current project: late\n" + "y" * 960
        cases = [
            ("printing", running, True, ink_ok, status(1, "D0102", " /1.prj") + full_ink),
            ("idle", running.replace("D0102", "D0100"), True, ink_ok, status(0, "D0100", " /1.prj") + full_ink),
            ("D0101", "Driver status: D0101", True, ink_ok, status(1, "D0101", "") + full_ink),
            ("short", "Driver", True, ink_ok, status(0, "", "") + full_ink),
            ("no project line", "Driver status: D0100 idle\n", True, ink_ok, status(0, "D0100", "") + full_ink),
            ("no line feed", "Driver status: D0100Current project: /2.prj", True, ink_ok,
             status(0, "D0100", " /2.prj") + full_ink),
            ("2000 bytes", long_text, True, ink_ok, status(1, "D0101", "") + full_ink),
            ("no battery files", running, False, ink_ok, status(1, "D0102", " /1.prj", "", "") + full_ink),
            ("no ink report", running, True, None, status(1, "D0102", " /1.prj") + empty_ink),
            ("short ink lines", running, True, "Status\nInk level [%]:\nInk", status(1, "D0102", " /1.prj") + empty_ink),
            ("one ink line", running, True, "Status:(S90020) Low", status(1, "D0102", " /1.prj") +
             [("InkStatus", "(S90020) Low"), ("InkLevel", ""), ("InkColor", "")]),
            ("ink report is a folder", running, True, os.mkdir, status(1, "D0102", " /1.prj")),
            ("no control file", None, True, ink_ok, full_ink),
            ("neither", None, True, None, empty_ink),
        ]
        for name, control_text, battery, ink_text, want in cases:
            with self.subTest(name):
                self.put(control, control_text)
                self.put(os.path.join(bat, "bat_capacity"), "80\nmore\n" if battery else None)
                self.put(os.path.join(bat, "bat_status"), "Charging\n" if battery else None)
                self.put(ink, ink_text)
                self.assertEqual(self.web.run("CMD=10010"), want)
        self.put(control, None)
        self.put(ink, None)
        self.web.logout()  # a read: open without the login
        self.assertEqual(self.web.run("CMD=10010"), empty_ink)

    def test_conveyor_parameters(self):
        control = os.path.join(self.drv, "control")
        params = os.path.join(self.drv, "parameters")
        ok = lambda *v: [x for value in v for x in ((S, "OK"), ("MConveyorParam", value))]
        cases = [
            ("measuring", "Status: (D0110) measuring\n", "MConveyorParam=2500\n", [(S, "Measuring")]),
            ("blank form", "Status: (D0100)\n", "MEncoderConst=1\nMConveyorParam= 2500\n", ok("2500")),
            ("plain form", "Status: (D0100)\n", "MConveyorParam=2500\n", ok("2500")),
            ("two lines", "Status: (D0100)\n", "MConveyorParam=1\nx=2\nMConveyorParam=3", ok("1", "3")),
            ("no line", "Status: (D0100)\n", "MEncoderConst=1\n", []),
            ("no parameters file", "Status: (D0100)\n", None, [(S, "BadMeasure")]),
            ("no control file", None, "MConveyorParam=7\n", ok("7")),
        ]
        for name, control_text, params_text, want in cases:
            with self.subTest(name):
                self.put(control, control_text)
                self.put(params, params_text)
                self.assertEqual(self.web.run("CMD=20100"), want)
        self.put(control, None)
        self.put(params, None)


class OpenProjectTest(unittest.TestCase):
    HEAD = "TVQ-Electromagnetic-32"

    @classmethod
    def setUpClass(cls):
        cls.m = Manager()
        cls.web = WebRunner(cls.m)
        cls.drv = os.path.join(cls.m.sysroot, "sys", "devices", "tvq-printer")
        os.makedirs(cls.drv)
        cls.beeper = os.path.join(cls.drv, "beeper")
        cls.info = os.path.join(cls.drv, "info")
        cls.settings_dir = os.path.join(cls.m.root, "StorageDiskVar")
        os.makedirs(cls.settings_dir, exist_ok=True)
        cls.settings = os.path.join(cls.settings_dir, "StartupSettings.xml")
        template = os.path.join(cls.m.root, "ProjectTemplates", "Example label.prj")
        with open(template) as f:
            cls.project_text = f.read()
        cls.project("1.prj", cls.HEAD)
        cls.project("nohead.prj", "")
        cls.project("other.prj", "TVQ-Other-64")
        cls.project("a\nb.prj", cls.HEAD)
        with open(os.path.join(cls.m.root, "x.prj"), "w") as f:
            f.write(cls.project_text)

    @classmethod
    def project(cls, name, head):
        with open(os.path.join(cls.m.root, "projects", name), "w") as f:
            f.write(cls.project_text.replace(f'PrintHeadName="{cls.HEAD}"', f'PrintHeadName="{head}"'))

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    def setUp(self):
        self.standin = None
        self.reset_files()

    def reset_files(self):
        with open(self.beeper, "w"):
            pass
        self.write_settings('<Startup Autostart="0" RecentProject=""/>')
        with open(self.info, "w") as f:
            f.write(f"Version: 3\nPrintHeadName:{self.HEAD}\nSerial: 1\n")

    def tearDown(self):
        if self.standin:
            self.standin.stop()

    def write_settings(self, inner, raw=None):
        with open(self.settings, "w") as f:
            f.write(raw if raw is not None else
                    f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_StartupSettings>\n  {inner}\n</TVQ_StartupSettings>\n')

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def xpath(self, expr):
        out = subprocess.run(["xmllint", "--xpath", expr, self.settings], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.strip()

    def listen(self, mode):
        if mode != "none":
            self.standin = StandIn(self.web.printer_socket, mode)
        return self.standin

    def test_open_stores_the_recent_project_and_beeps(self):
        s = self.listen("ok")
        self.assertEqual(self.web.run("CMD=11010 DifferentPrintHeadOpen=0 ProjectPath=/1.prj"), [(S, "OK")])
        self.assertEqual(s.take(), [b"CMD=11010\nProjectPath=projects/1.prj\n__END__\n"])
        self.assertEqual(self.xpath("string(/TVQ_StartupSettings/Startup/@RecentProject)"), "projects/1.prj")
        self.assertEqual(self.xpath("string(/TVQ_StartupSettings/Startup/@Autostart)"), "0")
        self.assertEqual(sorted(os.listdir(self.settings_dir)), ["StartupSettings.xml", "StartupSettings.xml.flock"])
        self.assertEqual(self.read(self.beeper), b"20\n")

    def test_print_heads(self):
        cases = [
            ("/nohead.prj", 0, "info", "UndefinedPrintHeadType"),
            ("/nohead.prj", 1, "info", "UndefinedPrintHeadType"),
            ("/1.prj", 0, "info", "OK"),
            ("/1.prj", 1, "info", "OK"),
            ("/other.prj", 0, "info", "DifferentPrintHeadType"),
            ("/other.prj", 1, "info", "OK"),
            ("/1.prj", 0, None, "DifferentPrintHeadType"),
            ("/1.prj", 1, None, "OK"),
            ("/1.prj", -5, "info", "OK"),
            ("/other.prj", "", "info", "OK"),  # only 0 asks again
            ("/missing.prj", 1, "info", "UndefinedPrintHeadType"),
            ("1.prj", 1, "info", "UndefinedPrintHeadType"),  # would name "projects1.prj"
            ("/", 1, "info", "UndefinedPrintHeadType"),
        ]
        s = self.listen("ok")
        for path, flag, info, status in cases:
            with self.subTest(path=path, flag=flag, info=info):
                if info is None:
                    os.remove(self.info)
                with open(self.beeper, "w"):
                    pass
                self.assertEqual(self.web.run(f"CMD=11010 DifferentPrintHeadOpen={flag} ProjectPath={path}"),
                                 [(S, status)])
                sent = status == "OK"
                self.assertEqual(s.take(), [frame("CMD=11010", f"ProjectPath=projects{path}")] if sent else [])
                self.assertEqual(self.read(self.beeper), b"20\n" if sent else b"")
                self.reset_files()

    def test_failed_open_keeps_the_settings(self):
        before = self.read(self.settings)
        p = self.web.printer_socket
        for mode, want in (("error", []), ("silent", [(S, link_error("silent", p))]),
                           ("none", [(S, connect_error(p))])):
            with self.subTest(mode):
                s = self.listen(mode)
                self.assertEqual(self.web.run("CMD=11010 DifferentPrintHeadOpen=0 ProjectPath=/1.prj"), want)
                self.assertEqual(self.read(self.settings), before)
                self.assertEqual(self.read(self.beeper), b"")
                if s:
                    s.stop()
                self.standin = None

    def test_paths_outside_the_projects_folder_send_nothing(self):
        before = self.read(self.settings)
        s = self.listen("ok")
        self.assertEqual(self.web.run("CMD=11010 DifferentPrintHeadOpen=1 ProjectPath=/../x.prj"),
                         [(S, "UndefinedPrintHeadType")])
        self.assertEqual(self.web.run("CMD=11010 DifferentPrintHeadOpen=1 ProjectPath=/a%0Ab.prj"),
                         [(S, "Error:(SendCommand) Bad request " + self.web.printer_socket)])
        self.assertEqual(s.take(), [])
        self.assertEqual(self.read(self.settings), before)
        self.assertEqual(self.read(self.beeper), b"")

    def test_missing_or_unreadable_settings_are_left_alone(self):
        s = self.listen("ok")
        os.remove(self.settings)
        self.assertEqual(self.web.run("CMD=11010 DifferentPrintHeadOpen=0 ProjectPath=/1.prj"), [(S, "OK")])
        self.assertFalse(os.path.exists(self.settings))
        self.assertEqual(self.web.run("CMD=20014"), [(S, "OK"), ("Autostart", 0)])
        self.assertEqual(self.web.run("CMD=20350 value=1"), [(S, "Error")])
        self.assertFalse(os.path.exists(self.settings))
        for broken in ("<TVQ_StartupSettings><Startup Autostart='1'", "<Other Autostart='1'/>"):
            with self.subTest(broken):
                self.write_settings(None, raw=broken)
                self.assertEqual(self.web.run("CMD=11010 DifferentPrintHeadOpen=0 ProjectPath=/1.prj"), [(S, "OK")])
                self.assertEqual(self.web.run("CMD=20014"), [(S, "OK"), ("Autostart", 0)])
                self.assertEqual(self.web.run("CMD=20350 value=1"), [(S, "Error")])
                self.assertEqual(self.read(self.settings), broken.encode())

    def test_autostart_needs_a_project_file(self):
        root = self.m.root
        outside = os.path.join(self.m.tmp, "outside.prj")
        with open(outside, "w") as f:
            f.write(self.project_text)
        cases = [
            ("projects/1.prj", True), ("projects/none.prj", False), ("", False), ("projects", False),
            ("../outside.prj", False), ("projects/../projects/1.prj", False),
        ]
        for recent, kept in cases:
            for value in (0, 1):
                with self.subTest(recent=recent, value=value):
                    self.write_settings(f'<Startup Autostart="{1 - value}" RecentProject="{recent}"/>')
                    self.assertEqual(self.web.run(f"CMD=20350 value={value}"),
                                     [(S, "OK"), ("ProjectPath", f"{root}/{recent}")])
                    self.assertEqual(self.web.run("CMD=20014"), [(S, "OK"), ("Autostart", value if kept else 0)])
                    self.assertEqual(self.xpath("string(/TVQ_StartupSettings/Startup/@RecentProject)"), recent)
        self.write_settings("<Other/>")
        self.assertEqual(self.web.run("CMD=20014"), [(S, "OK"), ("Autostart", 0)])


if __name__ == "__main__":
    unittest.main()
