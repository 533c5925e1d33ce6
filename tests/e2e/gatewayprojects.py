"""Project commands of the web gateway run directly, as the web server runs them,
against one real manager at trace level 100: project files, the caller's level,
the open project's holder, the printer's print head and the commands the manager
received."""
import itertools
import os
import re
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import set_lock
from loginfixtures import level_users, run_as
from projectfiles import write
from tvqmanager import Manager

PROJECT = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="{head}" FriendlyName="F" w="200" h="32"/>
{objects}</TVQ_PrinterProject>
"""
TEXT = ('  <Object ObjectType="TextObject" ObjectName="{name}" x="{x}" y="{y}" w="10" h="16" AutoSize="1"'
        ' Text="T{x}" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1"/>\n')


def project(head="A", count=1):
    return PROJECT.format(head=head, objects="".join(TEXT.format(name=f"Text {i}", x=2 + 20 * i, y=i)
                                                     for i in range(count)))


def quote_all(data):
    """Every byte percent-encoded."""
    return "".join(f"%{b:02X}" for b in data)


class ProjectGatewayCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager(args=["-i100"]).start()
        cls.root = cls.m.root
        level_users(cls.root)
        cls.projects = os.path.join(cls.root, "projects")
        cls.marker = os.path.join(cls.m.workdir, "tvq_editor-www_openedProject")
        cls.info = os.path.join(cls.m.sysroot, "sys/devices/tvq-printer/info")
        cls.short_info = os.path.join(cls.m.workdir, "Project.tmp")
        write(os.path.join(cls.projects, "Holder.prj"), project("A"))
        write(os.path.join(cls.projects, "Head_A.prj"), project("A"))
        write(os.path.join(cls.projects, "Head_none.prj"), project(""))

    @classmethod
    def tearDownClass(cls):
        cls.m.stop()
        cls.m.close()

    def setUp(self):
        self.caller(5)

    # ---- helpers
    def caller(self, level):
        set_lock(self.root, f"127.0.0.1\nu{level}\n{level}")

    def run_cmd(self, body, leaks=True):
        """(answer pairs, commands the manager received while it ran)."""
        before = len(self.m.log())
        answer = run_as(self.m, body, leaks=leaks)
        received = re.findall(r"\(Editor Manager\) Command: (\w+)\n", self.m.log()[before:])
        return answer, received

    def hold(self, holder):
        """The open project's holder: none (no short-info file), the web editor, or the
        printer's screen at level 5."""
        if holder == "none":
            self.m.send("CMD=1050")
            self.assertFalse(os.path.exists(self.short_info))
        else:
            param = "www" if holder == "www" else "lcd"
            self.assertEqual(self.m.send("CMD=1010", "ProjectPath=projects/Holder.prj", f"Param1={param}",
                                         "Param2=5"), b"__END__\n")

    def printer_head(self, head):
        if head is None:
            if os.path.exists(self.info):
                os.remove(self.info)
        else:
            write(self.info, f"Version: 1\nPrintHeadName:{head}\nNozzles: 32\n")

    def read_marker(self):
        with open(self.marker) as f:
            return f.read()

    def set_marker(self, text):
        write(self.marker, text)

    # ---- the holder and print-head decision
    def check_open_table(self, rows):
        """1010 over rows of (holder, caller level) × ForceOpen × backup × project print
        head × printer print head × DifferentPrintHeadOpen, against a model."""
        state = None  # the holder as the last case left it
        for (holder, level), force, backup, proj, printer, dpho in itertools.product(
                rows, (0, 1), (False, True), ("A", ""), (None, "A", "B"), (0, 1)):
            name = f"{holder} caller {level} force {force} backup {backup} project {proj!r} printer {printer!r} dpho {dpho}"
            with self.subTest(name):
                self.caller(level)
                if state != holder:
                    self.hold(holder)
                    state = holder
                self.printer_head(printer)
                path = "Head_A.prj" if proj else "Head_none.prj"
                bkp = os.path.join(self.projects, path + ".bkp")
                if backup:
                    write(bkp, project(proj))
                self.set_marker("before")
                answer, received = self.run_cmd(
                    f"CMD=1010 DifferentPrintHeadOpen={dpho} ForceOpen={force} ProjectPath={path} UserLevel=0",
                    leaks=False)
                if backup:
                    os.remove(bkp)
                # The model of the decision.
                status, commands = "OK", ([] if force == 1 else ["ED_CLOSE_PROJECT"]) + ["ED_OPEN_EXISTING_PROJECT"]
                if backup and force != 1:
                    status = "Error:BackupExists"
                elif holder == "lcd" and 5 < level:
                    status = "Error:PriorityTooLow"
                elif holder == "lcd" and force != 1:
                    status = "Error:ProjectOpenedFromLCD"
                elif not proj:
                    status = "UndefinedPrintHeadType"
                elif printer and proj != printer and dpho == 0:
                    status = "DifferentPrintHeadType"
                if status != "OK":
                    commands = []
                self.assertEqual(answer, [["Status", status]])
                self.assertEqual(received, commands)
                if status == "OK":
                    state = "www"  # opened by the web editor
                    self.assertEqual(self.read_marker(), path)
                    s = ET.parse(self.short_info).getroot().find("ProjectSettings").attrib
                    self.assertEqual((s["CustomParam_0"], s["CustomParam_1"]), ("www", str(level)))
                else:
                    self.assertEqual(self.read_marker(), "before")
