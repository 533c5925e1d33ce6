"""The printer command set through the real socket: answers, driver-file
journals, status-page words, messages and log lines."""
import hashlib
import os
import re
import socket
import subprocess
import unittest

from printermanager import PrinterManager, request
from projectfiles import png_info, xml_valid
from test_printer_startup import stat_values

END = b"__END__\n"
ERROR = b"Status=Error\n__END__\n"
OK = b"Status=OK\n__END__\n"
E1100 = "(E1100) ERROR: Cannot perform this operation because no project is open!"


def tree_digest(folder):
    """Names and contents of every file below a folder."""
    out = {}
    for base, _, files in os.walk(folder):
        for n in files:
            p = os.path.join(base, n)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            with open(p, "rb") as f:
                out[os.path.relpath(p, folder)] = hashlib.sha256(f.read()).hexdigest()
    return out


class PrinterCase(unittest.TestCase):
    page = None
    control = True
    args = ()

    def setUp(self):
        self.m = PrinterManager(page=self.page, control=self.control, args=self.args, setup=self.prepare)
        self.m.start()
        self.m.clear_journals()

    def prepare(self, m):
        pass

    def tearDown(self):
        self.m.stop()
        self.m.close()

    def send(self, *lines):
        return self.m.send(*lines)

    def codes(self):
        return [x["ID"] for x in self.m.messages()]

    def open_project(self, path="projects/a.prj", source="projects/a.xml"):
        self.m.copy_template(path)
        self.assertEqual(self.send("CMD=11010", f"ProjectPath={source}"), END)


class WithoutProject(PrinterCase):
    def test_commands_that_need_a_project(self):
        for cmd in (10000, 10001, 10002, 11020, 12000, 12005, 15050, 40050):
            with self.subTest(cmd):
                before = len(self.codes())
                self.assertEqual(self.send(f"CMD={cmd}"), ERROR)
                self.assertEqual(self.codes()[before:], ["E1100"])
        self.assertEqual(self.m.log().count(E1100), 8)
        # Only the service printout reaches the driver.
        self.assertEqual(self.m.journal("control"), ["ServicePrint"])
        self.assertEqual(self.m.journal("parameters"), [])

    def test_driver_commands(self):
        # (request lines, control lines, log line or None)
        cases = [
            (["CMD=10050"], ["MEncoderConst"], "(Printer Manager) Measure encoder constant"),
            (["CMD=10051"], ["MConveyorSpeed"], "(Printer Manager) Measure encoder constant"),
            (["CMD=10060"], ["PurgeON"], "(Printer Manager) PURGE ON"),
            (["CMD=10061"], ["PurgeOFF"], "(Printer Manager) PURGE OFF"),
            (["CMD=10062"], ["PurgeON_long"], "(Printer Manager) PURGE ON (long)"),
            (["CMD=40000"], ["ServiceStart"], None),
            (["CMD=40010"], ["ServiceStop"], None),
            (["CMD=40100", "DROP=7"], ["Drop=7"], None),
            (["CMD=40100"], ["Drop=0"], None),
            (["CMD=40200", "SPEED=-3"], ["Speed=-3"], None),
            (["CMD=40300", "INTENSITY=12 13"], ["Intensity=12"], None),
            (["CMD=40400", "PRESSURE=99999999999"], ["Pressure=2147483647"], None),
            (["CMD=13100"], ["PMSignal=5"], "(Printer Manager) All messages were confirmed as read"),
            (["CMD=13101", "Type=2"], ["PMSignal=5"], "(Printer Manager) Removed all messages type: 2"),
        ]
        for lines, control, log in cases:
            with self.subTest(lines):
                self.m.clear_journals()
                self.assertEqual(self.send(*lines), END)
                self.assertEqual(self.m.journal("control"), control)
                if log:
                    self.assertTrue(self.m.log().rstrip().endswith(log), self.m.log()[-300:])

    def test_replay_and_unknown_numbers(self):
        self.assertEqual(self.send("CMD=10000"), ERROR)
        self.assertEqual(self.send("CMD=0"), ERROR)
        self.assertEqual(self.send("Other=1"), ERROR)
        self.assertEqual(self.send("CMD=abc"), ERROR)
        for cmd in (20300, 35000):
            self.assertEqual(self.send(f"CMD={cmd}"), END)
        self.assertEqual(self.send("CMD=0"), END)
        # 10001 equals 10002 in answer, journal and messages.
        results = []
        for cmd in (10001, 10002):
            self.m.clear_journals()
            n = len(self.codes())
            results.append((self.send(f"CMD={cmd}"), self.m.journal("control"), self.codes()[n:]))
        self.assertEqual(results[0], results[1])

    def test_messages_confirm_and_remove(self):
        self.send("CMD=10000")
        self.send("CMD=10002")
        uid = self.m.messages()[0]["UID"]
        text = self.m.messages()[0]["Text"]
        self.assertEqual(self.send("CMD=13100", f"UID={uid}"), END)
        self.assertIn(f"(Printer Manager){text}", self.m.log())
        self.assertNotIn(uid, [x["UID"] for x in self.m.messages()])
        self.assertEqual(self.send("CMD=13101", "Type=1"), END)
        self.assertEqual(self.m.messages(), [])

    def test_waste_warning_clear(self):
        # (message, Status before, Status after, control lines)
        cases = [
            ("(W3000) Waste bottle is full", 1, 0, ["PMSignal=5"]),
            ("(W3000) Waste bottle is full", 2, 2, ["PMSignal=5"]),
            ("(W3001) Other warning", 1, 1, []),
            ("W3000 without brackets", 1, 1, []),
        ]
        for text, before, after, control in cases:
            with self.subTest(text=text, before=before):
                self.m.clear_journals()
                self.m.set_word("Status", before)
                self.assertEqual(self.send("CMD=30020", f"Msg={text}"), END)
                self.assertEqual(self.m.word("Status"), after)
                self.assertEqual(self.m.journal("control"), control)
                self.assertIn(text + "\n", self.m.log())

    def test_device_settings(self):
        settings = os.path.join(self.m.root, "etc", "var", "DeviceSettings.xml")
        with open(settings) as f:
            text = f.read()
        with open(settings, "w") as f:
            f.write(text.replace("<SoundOptions>0</SoundOptions>", "<SoundOptions>3</SoundOptions>"))
        for value, answer in (("-1", ERROR), ("0", OK), ("5", OK)):
            with self.subTest(value):
                self.m.clear_journals()
                self.assertEqual(self.send("CMD=30040", "Name=Volume", f"Value={value}"), answer)
                self.assertEqual(self.m.journal("settings"), ["SoundOptions=3", "LaserOptions=0"])


class StatisticsCommands(PrinterCase):
    args = ("-i92",)

    def stats(self):
        return {n: stat_values(p) for n, p in (
            ("main", os.path.join(self.m.info_dir, "InfoReport.xml")),
            ("backup", os.path.join(self.m.backup_dir, "InfoReport.xml")),
            ("service", os.path.join(self.m.info_dir, "ServiceInfoReport.xml")),
            ("user", os.path.join(self.m.user_dir, "UserInfoReport.xml")))}

    def test_report_bits(self):
        self.m.set_word("OperateTime", 50)
        self.m.set_word("MadePrintouts", 5)
        self.assertEqual(self.send("CMD=30030", "ReportCmd=8"), END)
        self.assertEqual(self.stats(), {k: (50, 5) for k in ("main", "backup", "service", "user")})
        self.assertEqual((self.m.word("OperateTime"), self.m.word("MadePrintouts")), (0, 0))
        self.assertEqual(self.m.journal("control"), ["StatisticReset"])

        self.assertEqual(self.send("CMD=30030", "ReportCmd=3"), END)
        self.assertEqual(self.stats(), {"main": (50, 5), "backup": (50, 5), "service": (0, 0), "user": (0, 0)})
        log = self.m.log()
        self.assertLess(log.rindex("(Printer Manager) Remove User file"),
                        log.rindex("(Printer Manager) Remove Service file"))

        self.m.set_word("OperateTime", 10)
        self.assertEqual(self.send("CMD=30030", "ReportCmd=4"), END)
        self.assertEqual(self.m.word("OperateTime"), 10)
        self.assertEqual(self.stats()["main"], (50, 5))


class WithProject(PrinterCase):
    def prepare(self, m):
        settings = os.path.join(m.root, "etc", "var", "DeviceSettings.xml")
        with open(settings) as f:
            text = f.read()
        with open(settings, "w") as f:
            f.write(text.replace("<ReportLevel>0</ReportLevel>", "<ReportLevel>1</ReportLevel>"))

    def test_open_writes_work_files_and_parameters(self):
        self.open_project()
        self.assertTrue(xml_valid(self.m.work_file("Project.tmp")))
        w, h, mode, _ = png_info(self.m.work_file("Project.prv"))
        self.assertGreater(w * h, 0)
        params = self.m.journal("parameters")
        self.assertEqual(params[0], "ProjectPath= ")
        self.assertEqual(params[1], "ProjectPath=projects/a.prj")
        self.assertTrue(params[-2].startswith("BytesPerRow=") and params[-1].startswith("RowsCount="), params)
        with open(self.m.driver_file("parameters")) as f:
            self.assertEqual(f.read().splitlines(), params[1:])
        self.assertIn('(Printer Manager) *** Loading project:"projects/a.prj" ***', self.m.log())

    def test_print_start_fills_the_page_and_stop_reports(self):
        self.open_project()
        rows = int(self.m.journal("parameters")[-1].split("=")[1])
        for i in range(15):
            self.m.set_word("DividerList", 0xDEAD, i)
            self.m.set_word("SpacerList", 0xBEEF, 2 * i)
        self.m.clear_journals()
        self.assertEqual(self.send("CMD=10000"), END)
        self.assertEqual(self.m.journal("control"), ["PrintStart"])
        self.assertTrue(self.m.journal("parameters")[-1].startswith("RowsCount="))
        # Exactly the project's entries: the last divider is the label's end, and
        # the words beyond the counts keep what they held.
        dividers = self.m.word("DividerCount")
        self.assertTrue(1 <= dividers < 15)
        listed = [self.m.word("DividerList", i) for i in range(dividers)]
        self.assertEqual(listed, sorted(listed))
        self.assertEqual(listed[-1], rows)
        self.assertEqual(self.m.word("DividerList", dividers), 0xDEAD)
        spacers = self.m.word("SpacerCount")
        self.assertTrue(0 <= spacers < 15)
        self.assertEqual(self.m.word("SpacerList", 2 * spacers), 0xBEEF)
        self.assertEqual((self.m.word("PrintReady0"), self.m.word("PrintReady1")), (1, 1))
        self.assertIn("(Printer Manager) PRINT START", self.m.log())
        # Printing on: the message signal says 4.
        self.assertEqual(self.send("CMD=13100"), END)
        self.assertEqual(self.m.journal("control")[-1], "PMSignal=4")

        self.assertEqual(self.send("CMD=15050"), END)
        self.m.set_word("MadePrintouts", 5)
        self.m.clear_journals()
        self.assertEqual(self.send("CMD=10002"), END)
        self.assertEqual(self.m.journal("control"), ["IPrintStop"])
        self.assertIn("(Printer Manager) Project 'projects/a.prj' printouts count:0", self.m.log())
        user = os.path.join(self.m.user_dir, "UserInfoReport.xml")
        r = subprocess.run(["xmllint", "--xpath", "string(//Project[@Name='projects/a.prj']/@MadePrintouts)",
                            user], capture_output=True, text=True)
        self.assertEqual(r.stdout.strip(), "5")
        self.assertEqual(self.send("CMD=13100"), END)
        self.assertEqual(self.m.journal("control")[-1], "PMSignal=5")

    def test_battery_fault_keeps_printing_off(self):
        self.open_project()
        self.m.set_word("PrintError", 8)
        self.m.clear_journals()
        self.assertEqual(self.send("CMD=10000"), END)
        self.assertEqual(self.codes()[-1], "E99130")
        self.assertEqual(self.m.journal("control"), [])
        self.assertEqual((self.m.word("PrintReady0"), self.m.word("PrintReady1")), (0, 0))
        self.send("CMD=13100")
        self.assertEqual(self.m.journal("control")[-1], "PMSignal=5")

    def test_reopen_with_and_without_preselection(self):
        self.open_project()
        self.m.clear_journals()
        self.assertEqual(self.send("CMD=11012", "ProjectPath=projects/a.txt"), END)
        self.assertEqual(self.send("CMD=11010", "ProjectPath=projects/a.prj"), END)
        self.assertEqual(self.m.journal("control"), [])
        self.assertEqual(self.m.journal("parameters"), [])
        self.assertEqual(self.m.log().count("*** Loading project:"), 1)
        # The open emptied the pre-selection... only a reload does; here it stays.
        self.m.clear_journals()
        self.send("CMD=11012", "ProjectPath=")
        self.assertEqual(self.send("CMD=11010", "ProjectPath=projects/b.prj"), ERROR)
        self.assertEqual(self.m.journal("control"), ["IPrintStop", "IPrintStop"])
        self.assertEqual(self.m.journal("parameters"), ["ProjectPath= "])
        # After a reload the pre-selection is gone: the same path reloads.
        self.open_project()
        self.m.clear_journals()
        self.assertEqual(self.send("CMD=11010", "ProjectPath=projects/a.prj"), END)
        self.assertEqual(self.m.journal("control"), ["IPrintStop", "IPrintStop"])
        self.assertEqual(self.m.journal("parameters")[:2], ["ProjectPath= ", "ProjectPath=projects/a.prj"])

    def test_open_failures(self):
        root = self.m.root
        with open(os.path.join(root, "projects", "bad.prj"), "w") as f:
            f.write("<TVQ_PrinterProject><Object")
        os.symlink("/etc", os.path.join(root, "projects", "out"))
        with open(os.path.join(self.m.tmp, "outside.prj"), "w") as f:
            with open(os.path.join(root, "ProjectTemplates", "Example label.prj")) as t:
                f.write(t.read())
        cases = [
            ("projects/missing.prj", "E1003"),
            ("projects/bad.prj", "E1002"),
            ("../../../outside.prj", "E1003"),
            (os.path.join(self.m.tmp, "outside.prj"), "E1003"),
            ("projects/out/hostname", "E1003"),
        ]
        for path, code in cases:
            with self.subTest(path):
                self.open_project()
                self.m.clear_journals()
                self.assertEqual(self.send("CMD=11010", f"ProjectPath={path}"), ERROR)
                self.assertEqual(self.codes()[-1], code)
                # The empty project is open and unnamed: a print start renders it, and
                # a reload without a path finds no file.
                self.assertEqual(self.send("CMD=10000"), END)
                self.assertEqual(self.send("CMD=11010"), ERROR)
                self.assertEqual(self.codes()[-1], "E1003")

    def test_save(self):
        self.open_project()
        self.assertEqual(self.send("CMD=11020", "ProjectPath=projects/c.xml"), END)
        c = os.path.join(self.m.root, "projects", "c.prj")
        self.assertTrue(xml_valid(c))
        png_info(os.path.join(self.m.root, "projects", "c.prv"))
        self.assertEqual(self.send("CMD=11010", "ProjectPath=projects/c.prj"), END)
        before = tree_digest(self.m.tmp)
        for path in ("../../../evil.prj", "/tmp/evil.prj", "projects/../../evil.prj"):
            with self.subTest(path):
                self.assertEqual(self.send("CMD=11020", f"ProjectPath={path}"), ERROR)
        self.assertEqual(tree_digest(self.m.tmp).keys(), before.keys())

    def test_unnamed_save(self):
        self.send("CMD=11010", "ProjectPath=projects/none.prj")
        self.assertEqual(self.send("CMD=11020"), END)
        self.assertTrue(xml_valid(os.path.join(self.m.root, "UnnamedProject.xml")))
        png_info(os.path.join(self.m.root, "UnnamedProject.prv"))

    def test_change_project_and_parameters(self):
        self.open_project()
        for cmd in (12000, 12005):
            with self.subTest(cmd):
                self.m.clear_journals()
                self.assertEqual(self.send(f"CMD={cmd}"), END)
                self.assertEqual(self.m.journal("control"), ["ParametersChanged"])
                self.assertTrue(self.m.journal("parameters")[-1].startswith("RowsCount="))
        self.assertFalse(os.path.exists(self.m.work_file("MustEdit.tmp")))
        # A short-info file that does not parse changes nothing.
        with open(self.m.work_file("Project.tmp"), "w") as f:
            f.write("<broken")
        self.m.clear_journals()
        self.send("CMD=12005")
        self.assertEqual(self.m.journal("control"), [])


class WithoutControlFile(PrinterCase):
    control = False

    def test_print_start_without_the_control_file(self):
        self.m.copy_template("projects/a.prj")
        self.assertEqual(self.send("CMD=11010", "ProjectPath=projects/a.prj"), END)
        self.m.clear_journals()
        self.assertEqual(self.send("CMD=10000"), END)
        self.assertEqual((self.m.word("PrintReady0"), self.m.word("PrintReady1")), (1, 1))
        self.assertEqual(self.m.journal("parameters"), [])
        self.assertEqual(self.m.journal("control"), [])
        self.assertEqual(self.m.word("DividerCount"), 0)
        for cmd in (10050, 10060, 12000, 12005):
            self.assertEqual(self.send(f"CMD={cmd}"), END)
        self.assertFalse(os.path.exists(self.m.driver_file("control")))
        open(self.m.driver_file("control"), "w").close()
        self.assertEqual(self.send("CMD=13100"), END)
        self.assertEqual(self.m.journal("control"), ["PMSignal=4"])


class Power(unittest.TestCase):
    def test_power_off_and_restart(self):
        for cmd, marker in ((30000, "halt"), (30001, "reboot")):
            with self.subTest(cmd), PrinterManager() as m:
                m.start()
                m.copy_template("projects/a.prj")
                m.send("CMD=11010", "ProjectPath=projects/a.prj")
                victim = os.path.join(m.tmp, "victim")
                with open(victim, "w") as f:
                    f.write("keep")
                os.symlink(victim, os.path.join(m.sysroot, "tmp", marker))
                m.set_word("OperateTime", 30)
                m.set_word("MadePrintouts", 3)
                m.clear_journals()
                self.assertEqual(m.send(f"CMD={cmd}"), OK)
                self.assertEqual(m.journal("control"), ["IPrintStop", "StatisticReset"])
                self.assertEqual(stat_values(os.path.join(m.info_dir, "InfoReport.xml")), (30, 3))
                path = os.path.join(m.sysroot, "tmp", marker)
                self.assertFalse(os.path.islink(path))
                self.assertEqual(os.path.getsize(path), 0)
                with open(victim) as f:
                    self.assertEqual(f.read(), "keep")
                # The loop ends when it next wakes.
                m.send_signal(1)
                self.assertEqual(m.wait(20), 0)


class Malformed(PrinterCase):
    def test_bad_requests_change_nothing(self):
        self.m.copy_template("projects/a.prj")
        self.send("CMD=11010", "ProjectPath=projects/a.prj")
        self.send("CMD=11020")
        before = tree_digest(self.m.root)
        bad = [
            b"CMD=11020\nProjectPath=x.prj\n",                      # no end line
            b"CMD=11020\nProjectPath=y.prj\n" + b"A" * 5000 + END,  # too long
            b"\0\0\0" + END,
            request("CMD=11020", "ProjectPath=../escape.prj"),
            request("CMD=11020", "ProjectPath=/etc/escape.prj"),
            request("CMD=99999999999999"),
            request("CMD=-5"),
            request("CMD=11010", "ProjectPath=projects/../../../etc/passwd"),
        ]
        for data in bad:
            with self.subTest(data[:40]):
                self.m.exchange(data, half_close=True)
        after = tree_digest(self.m.root)
        changed = {k for k in set(before) | set(after) if before.get(k) != after.get(k)}
        self.assertTrue(all(k.startswith("log/") for k in changed), changed)
        self.assertFalse(os.path.exists(os.path.join(self.m.tmp, "AllUsers", "TVQ", "escape.prj")))
        self.assertEqual(self.send("CMD=35000"), END)
        self.assertIsNone(self.m.proc.poll())


if __name__ == "__main__":
    unittest.main()
