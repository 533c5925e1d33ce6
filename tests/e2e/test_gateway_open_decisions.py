"""The open decision of the web gateway: who holds the open project (nobody, the
web editor, the printer's screen) against the caller's level, the forcing flag, a
quiet backup and the print heads of project and printer, with the commands that
reach the manager. The printer's-screen rows of the table are in
test_gateway_open_screen_*.py, so that the files run side by side."""
import itertools
import os
import unittest

from gatewayprojects import ProjectGatewayCase


class OpenDecisionTest(ProjectGatewayCase):
    def test_open_decision_table_free_holders(self):
        self.check_open_table([("none", 5), ("www", 5)])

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
