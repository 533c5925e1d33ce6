"""Printer control web commands against the real printer-mode manager ("-p", with
the file-backed driver stand-in): the data root's printer folder is linked to the
manager's printer work folder, so that the gateway's printer socket and MustEdit
file are the manager's."""
import os
import unittest

from printermanager import PrinterManager
from printersocketstandin import WebRunner, connect_error
from test_printer_startup import stat_values

S = "Status"
HEAD = "TVQ-Electromagnetic-32"


def link_printer_folder(m):
    os.makedirs(m.workdir, exist_ok=True)
    os.symlink(m.workdir, os.path.join(m.root, "tmp", "printer"))
    with open(os.path.join(m.drv, "info"), "w") as f:
        f.write(f"PrintHeadName:{HEAD}\n")
    with open(os.path.join(m.drv, "beeper"), "w"):
        pass
    template = os.path.join(m.root, "ProjectTemplates", "Example label.prj")
    with open(template) as f:
        text = f.read()
    assert 'MustEdit="0"' in text
    with open(os.path.join(m.root, "projects", "must.prj"), "w") as f:
        f.write(text.replace('MustEdit="0"', 'MustEdit="1"', 1))
    os.makedirs(os.path.join(m.root, "StorageDiskVar"), exist_ok=True)
    with open(os.path.join(m.root, "StorageDiskVar", "StartupSettings.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<TVQ_StartupSettings><Startup Autostart="0" RecentProject=""/>'
                '</TVQ_StartupSettings>\n')


class PrinterModeTest(unittest.TestCase):
    def setUp(self):
        self.m = PrinterManager(setup=link_printer_folder)
        self.m.start()
        self.m.clear_journals()
        self.web = WebRunner(self.m)

    def tearDown(self):
        self.m.stop()
        self.m.close()

    def printer_uids(self):
        return [dict(e)["UID"] for e in dict(self.web.run("CMD=20010"))["PrinterMessages"]]

    def test_print_cycle_commands(self):
        # No project yet: saving fails on the printer and posts a message.
        self.assertEqual(self.web.run("CMD=11020"), [(S, "Error")])
        self.assertEqual(self.web.run("CMD=11010 DifferentPrintHeadOpen=0 ProjectPath=/must.prj"), [(S, "OK")])
        self.assertTrue(os.path.exists(self.m.work_file("MustEdit.tmp")))
        self.m.clear_journals()
        self.assertEqual(self.web.run("CMD=10000 forcePrint=0"), [(S, "MustEdit")])
        self.assertEqual(self.m.journal("control"), [])
        self.assertEqual(self.web.run("CMD=10000 forcePrint=1"), [(S, "OK")])
        self.assertIn("PrintStart", self.m.journal("control"))
        self.assertEqual(self.web.run("CMD=10002"), [(S, "OK")])
        self.m.clear_journals()
        self.assertEqual(self.web.run("CMD=10050"), [(S, "OK")])
        self.assertEqual(self.m.journal("control"), ["MEncoderConst"])

        # The measurement's result: "Measuring" while the driver says so, then the value.
        with open(self.m.driver_file("control"), "w") as f:
            f.write("Driver status: (D0110) conveyor\n")
        self.assertEqual(self.web.run("CMD=20100"), [(S, "Measuring")])
        with open(self.m.driver_file("control"), "w") as f:
            f.write("Driver status: D0100\n")
        with open(self.m.driver_file("parameters"), "w") as f:
            f.write("MEncoderConst=1\nMConveyorParam= 2500\n")
        self.assertEqual(self.web.run("CMD=20100"), [(S, "OK"), ("MConveyorParam", "2500")])

        # Printer messages: one confirmed, then every one of them removed.
        uids = self.printer_uids()
        self.assertGreaterEqual(len(uids), 1)
        self.assertEqual(self.web.run(f"CMD=13100 MsgID={uids[0]}"), [(S, "OK")])
        self.assertNotIn(uids[0], self.printer_uids())
        self.m.send("CMD=11010", "ProjectPath=projects/none.prj")  # posts another one
        self.assertNotEqual(self.printer_uids(), [])
        self.assertEqual(self.web.run("CMD=3101 Type=0"),
                         [(S, connect_error(self.web.editor_socket)), (S, "OK"), ("Done", ["printer 13101"])])
        self.assertEqual(self.printer_uids(), [])

    def test_statistics_and_power_off(self):
        self.m.set_word("OperateTime", 50)
        self.m.set_word("MadePrintouts", 5)

        def stats():
            return {n: stat_values(p) for n, p in (
                ("main", os.path.join(self.m.info_dir, "InfoReport.xml")),
                ("service", os.path.join(self.m.info_dir, "ServiceInfoReport.xml")),
                ("user", os.path.join(self.m.user_dir, "UserInfoReport.xml")))}

        self.assertEqual(self.web.run("CMD=30030"), [(S, "OK")])
        self.assertEqual(stats(), {"main": (50, 5), "service": (50, 5), "user": (50, 5)})
        self.assertEqual(self.web.run("CMD=20090 clearUserInfo=1 clearServiceInfo=1"), [])
        self.assertEqual(stats(), {"main": (50, 5), "service": (0, 0), "user": (0, 0)})

        self.assertEqual(self.web.run("CMD=30000"), [(S, "OK")])
        halt = os.path.join(self.m.sysroot, "tmp", "halt")
        self.assertTrue(os.path.isfile(halt))
        self.m.send_signal(1)  # the loop ends when it next wakes
        self.assertEqual(self.m.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
