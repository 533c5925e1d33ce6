"""Printer mode start-up and shutdown: work folders, driver files, the status
page, the statistics and the messages of the first moments."""
import grp
import os
import stat
import subprocess
import unittest

from printermanager import PrinterManager

ITEM = "/TVQ_PrinterStatistics/Basic_Statistics/item[@name='{}']/@value"


def xpath(path, expr):
    r = subprocess.run(["xmllint", "--xpath", f"string({expr})", path], capture_output=True, text=True)
    return r.stdout.strip()


def stat_values(path):
    return int(xpath(path, ITEM.format("OperateTime"))), int(xpath(path, ITEM.format("MadePrintouts")))


class StartUp(unittest.TestCase):
    def test_start_up_cases(self):
        # (name, page words, control file, settings file, codes posted in order)
        cases = [
            ("ink 0", {"InkLevel": 0}, True, True, ["I99024"]),
            ("battery", {"PrintError": 8}, True, True, ["I99130"]),
            ("both", {"InkLevel": 0, "PrintError": 8}, True, True, ["I99024", "I99130"]),
            ("no control file", {}, False, True, []),
            ("no settings file", {}, True, False, []),
        ]
        for name, page, control, settings, codes in cases:
            with self.subTest(name):
                words = {"OperateTime": 3600, "MadePrintouts": 100, "PrintReady0": 1, "PrintReady1": 1}
                words.update(page)
                with PrinterManager(page=words, control=control, settings_file=settings, args=("-i97",)) as m:
                    m.start()
                    self.assertEqual([x["ID"] for x in m.messages()], codes)
                    log = m.log()
                    # The messages come before the socket.
                    bound = log.index("Socket Bind to:")
                    for c in codes:
                        self.assertLess(log.index(f"({c})"), bound)

                    if control:
                        self.assertEqual(m.journal("control"), [f"PID={m.proc.pid}", "StatisticReset"])
                    else:
                        self.assertFalse(os.path.exists(m.driver_file("control")))
                        self.assertEqual(m.journal("control"), [])
                    settings_xml = os.path.join(m.root, "etc", "var", "DeviceSettings.xml")
                    if settings:
                        expect = [f"SoundOptions={xpath(settings_xml, '/TVQ_DeviceSettings/SoundOptions')}",
                                  f"LaserOptions={xpath(settings_xml, '/TVQ_DeviceSettings/LaserOptions')}"]
                        self.assertEqual(m.journal("settings"), expect)
                    else:
                        self.assertFalse(os.path.exists(m.driver_file("settings")))
                    self.assertEqual((m.word("PrintReady0"), m.word("PrintReady1")), (0, 0))

                    with open(os.path.join(m.run_dir, "pid_printer-manager")) as f:
                        self.assertEqual(f.read(), f"{m.proc.pid}\n")
                    gid = os.stat(m.root).st_gid
                    for folder in (m.workdir, m.run_dir, os.path.join(m.workdir, "tmp")):
                        st = os.stat(folder)
                        self.assertEqual(stat.S_IMODE(st.st_mode), 0o2770, folder)
                        self.assertEqual(st.st_gid, gid, folder)
                    st = os.stat(m.socket_path)
                    self.assertTrue(stat.S_ISSOCK(st.st_mode))
                    self.assertEqual(stat.S_IMODE(st.st_mode), 0o660)
                    self.assertEqual(st.st_gid, gid)

                    # The preset counters reached the four statistics files and left the page.
                    for f in (os.path.join(m.info_dir, "InfoReport.xml"),
                              os.path.join(m.backup_dir, "InfoReport.xml"),
                              os.path.join(m.info_dir, "ServiceInfoReport.xml"),
                              os.path.join(m.user_dir, "UserInfoReport.xml")):
                        self.assertEqual(stat_values(f), (3600, 100), f)
                    self.assertEqual((m.word("OperateTime"), m.word("MadePrintouts")), (0, 0))
                    self.assertEqual(m.stop(), 0)

    def test_failed_statistics_save_keeps_the_counters_and_adds_nothing(self):
        def break_backup(m):
            # The backup folder is a file: the backup write fails.
            os.makedirs(os.path.dirname(m.backup_dir))
            open(m.backup_dir, "w").close()

        with PrinterManager(page={"OperateTime": 70, "MadePrintouts": 7}, setup=break_backup) as m:
            m.start()
            self.assertEqual((m.word("OperateTime"), m.word("MadePrintouts")), (70, 7))
            self.assertEqual(stat_values(os.path.join(m.info_dir, "ServiceInfoReport.xml")), (0, 0))
            self.assertNotIn("StatisticReset", m.journal("control"))

    def test_missing_device_ends_the_start(self):
        """Without the driver the start is refused before any file is touched: no
        statistics, logs, work folder, lock or pid file; why is said on the caller's
        standard output and error, detached or not."""
        def files():
            return sorted(os.path.join(d, n) for top in (m.root, m.sysroot)
                          for d, dirs, names in os.walk(top) for n in dirs + names)

        for args in ((), ("-D",)):
            with self.subTest(args=args), PrinterManager(args=args) as m:
                os.remove(m.page_path)
                os.rmdir(m.node)
                before = files()
                m.start(wait=False)
                self.assertEqual(m.wait(20), 255)
                reason = (f"ERROR: Can't open device driver: {m.node}: No such file or directory; "
                          "the printer manager does not start")
                self.assertIn(reason, m.console())
                self.assertIn(f"Can't open device driver: {m.node}\n", m.console())
                self.assertEqual(files(), before)

    def test_client_outside_the_group_cannot_connect(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run a client under another user")
        with PrinterManager() as m:
            # The test's own folders let everyone through: only the manager's modes decide.
            for d in (m.tmp, m.sysroot):
                os.chmod(d, 0o755)
            m.start()
            gid = os.stat(m.root).st_gid
            other = next(g.gr_gid for g in grp.getgrall() if g.gr_gid not in (gid, 0))
            client = ("import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
                      "s.sendall(b'CMD=35000\\n__END__\\n')\nprint(s.recv(100).decode(), end='')")
            base = ["setpriv", "--reuid=65534", "--clear-groups"]
            r = subprocess.run(base[:2] + [f"--regid={other}"] + base[2:] + ["/usr/bin/python3", "-c", client, m.socket_path],
                               capture_output=True, text=True)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("Permission denied", r.stderr)
            r = subprocess.run(base[:2] + [f"--regid={gid}"] + base[2:] + ["/usr/bin/python3", "-c", client, m.socket_path],
                               capture_output=True, text=True)
            self.assertEqual(r.stdout, "__END__\n", r.stderr)


if __name__ == "__main__":
    unittest.main()
