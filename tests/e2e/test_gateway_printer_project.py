"""Opening the printer's project (11010) and the autostart setting (20014, 20350)
through tvq-www-manager against a printer-socket stand-in: the frame sent, the
print-head check, the start-up settings kept and the beeper."""
import os
import subprocess
import unittest

from printersocketstandin import StandIn, WebRunner, bad_request, connect_error, frame, link_error
from tvqmanager import Manager

S = "Status"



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
        self.assertEqual(sorted(os.listdir(self.settings_dir)), ["StartupSettings.xml"])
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
                         [(S, bad_request(self.web.printer_socket))])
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
                                     [(S, "OK"), ("ProjectPath", recent)])
                    self.assertEqual(self.web.run("CMD=20014"), [(S, "OK"), ("Autostart", value if kept else 0)])
                    self.assertEqual(self.xpath("string(/TVQ_StartupSettings/Startup/@RecentProject)"), recent)
        self.write_settings("<Other/>")
        self.assertEqual(self.web.run("CMD=20014"), [(S, "OK"), ("Autostart", 0)])


if __name__ == "__main__":
    unittest.main()
