"""The open decision of the web gateway: who holds the open project (nobody, the
web editor, the printer's screen) against the caller's level, the forcing flag, a
quiet backup and the print heads of project and printer, with the commands that
reach the manager."""
import itertools
import os
import unittest
import xml.etree.ElementTree as ET

from gatewayprojects import ProjectGatewayCase, project
from projectfiles import write


class OpenDecisionTest(ProjectGatewayCase):
    # ---- the holder and print-head decision
    def test_open_decision_table(self):
        rows = [("none", 5), ("www", 5), ("lcd", 3), ("lcd", 5), ("lcd", 7)]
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

    def test_holder_rows_of_template_close_and_status(self):
        self.printer_head(None)
        rows = [("none", 5), ("www", 5), ("lcd", 3), ("lcd", 5), ("lcd", 7)]
        for (holder, level), force in itertools.product(rows, (0, 1)):
            with self.subTest(f"1001 {holder} caller {level} force {force}"):
                self.caller(level)
                self.hold(holder)
                answer, received = self.run_cmd(
                    f"CMD=1001 Directory= Filename=FromTemplate overwriteFile=1 ForceOpen={force} "
                    "CreateProjectDir=0 TemplatePath=Example%20label UserLevel=0")
                if holder == "lcd" and 5 < level:
                    expected = ("Error:PriorityTooLow", [])
                elif holder == "lcd" and force != 1:
                    expected = ("Error:ProjectOpenedFromLCD", [])
                else:
                    expected = ("OK", ["ED_CREATE_NEW_PROJECT_TEMPLATE"])
                self.assertEqual((answer, received), ([["Status", expected[0]]], expected[1]))
        for holder, level in rows:
            with self.subTest(f"1050 and 20015 {holder} caller {level}"):
                self.caller(level)
                self.hold(holder)
                self.set_marker("before")
                self.assertEqual(self.run_cmd("CMD=20015"),
                                 ([["Status", "Close" if holder == "lcd" else "OK"]], []))
                answer, received = self.run_cmd("CMD=1050")
                if holder == "lcd":
                    self.assertEqual((answer, received), ([["Status", "Error:ProjectOpenedFromLCD"]], []))
                    self.assertEqual(self.read_marker(), "before")
                else:
                    self.assertEqual((answer, received), ([["Status", "OK"]], ["ED_CLOSE_PROJECT"]))
                    self.assertFalse(os.path.exists(self.marker))


if __name__ == "__main__":
    unittest.main()
