"""Power cuts at every rename of a printer-mode start-up, which moves the driver's
counts into the statistics files: the manager is killed at its Nth rename, for N
rising until the start-up runs to its end, then started again and stopped. The
four files count exactly what the head counted, once, and no temporary file of
a killed write (statistics, process-id file) is left in the sysroot or the data
root."""
import os
import shutil
import unittest
import xml.etree.ElementTree as ET

from crashpoints import attach_killer, resume, stopped_argv, sweep, temporary_files, wait_stopped
from printermanager import PrinterManager

TIME, PRINTOUTS = 500, 70


def counts(path):
    """(OperateTime, MadePrintouts) of a statistics file."""
    basic = ET.parse(path).getroot().find("Basic_Statistics")
    items = {i.get("name"): int(i.get("value")) for i in basic.findall("item")}
    return items["OperateTime"], items["MadePrintouts"]


class StartUpStatisticsPowerCuts(unittest.TestCase):
    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True)
        self.addCleanup(self.m.close)
        # The four files as an earlier run left them: all at 0.
        self.m.start()
        self.m.stop()
        self.folders = [self.m.info_dir, self.m.backup_dir, self.m.user_dir]
        self.saved = os.path.join(self.m.tmp, "statistics")
        for i, folder in enumerate(self.folders):
            shutil.copytree(folder, os.path.join(self.saved, str(i)))
        self.files = [os.path.join(self.m.info_dir, "InfoReport.xml"),
                      os.path.join(self.m.backup_dir, "InfoReport.xml"),
                      os.path.join(self.m.info_dir, "ServiceInfoReport.xml"),
                      os.path.join(self.m.user_dir, "UserInfoReport.xml")]
        for f in self.files:
            self.assertEqual(counts(f), (0, 0), f)

    def reset(self):
        """The files at 0 again, and the head's counts on the page."""
        for i, folder in enumerate(self.folders):
            shutil.rmtree(folder)
            shutil.copytree(os.path.join(self.saved, str(i)), folder)
        self.m.set_word("OperateTime", TIME)
        self.m.set_word("MadePrintouts", PRINTOUTS)

    def start_killed(self, call, n):
        """A start-up killed at its `n`th `call`: True when it was killed, False
        when it came up (then stopped cleanly)."""
        self.m.clear_journals()
        self.m.start(wait=False, wrap=stopped_argv)
        pid = self.m.proc.pid
        wait_stopped(pid)
        with attach_killer(pid, call, n) as killer:
            resume(pid)
            # Up (it answers), or killed on its way: its socket may be there
            # before the statistics move.
            try:
                self.m.wait_ready(timeout=60)
                killed = not self.m.send("CMD=35000").endswith(b"__END__\n")
            except (OSError, RuntimeError):
                killed = True
            if killed:
                self.m.proc.wait(timeout=30)
            else:
                killer.close()
        if killed:
            self.assertEqual(self.m.proc.returncode, -9, self.m.console())
            self.m.end_process()
        else:
            self.m.stop()
        return killed

    def test_killed_at_each_rename_of_the_start_up(self):
        def once(call, n):
            self.reset()
            if not self.start_killed(call, n):
                self.check(f"{call}#{n} (not killed)")
                return False
            self.m.clear_journals()
            self.m.start()
            self.m.stop()
            self.check(f"{call}#{n}")
            return True

        points = sweep(once, ("renameat", "rename", "unlink"))
        print(f"\nstart-up killed at {len(points)} points: {' '.join(f'{c}#{n}' for c, n in points)}")
        self.assertGreater(len(points), 4)

    def check(self, where):
        for f in self.files:
            self.assertEqual(counts(f), (TIME, PRINTOUTS), f"{where}: {f}")
        self.assertEqual((self.m.word("OperateTime"), self.m.word("MadePrintouts")), (0, 0), where)
        self.assertEqual(temporary_files(self.m.root, self.m.sysroot), [], where)
        self.assertFalse(os.path.exists(os.path.join(self.m.info_dir, "StatisticsSave.journal")), where)
        self.assertFalse(os.path.exists(os.path.join(self.m.info_dir, "StatisticsSave.journal.new")), where)


if __name__ == "__main__":
    unittest.main()
