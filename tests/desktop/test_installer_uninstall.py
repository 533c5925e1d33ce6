#!/usr/bin/python3
"""The Installer's second run under wine: the uninstall of an earlier
installation, without and with the projects, confined to the two trees;
after an installation over it that was cancelled or killed mid-way, and
with the installed Launcher running."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402
from installertest import (  # noqa: E402
    D_WIN, A_WIN, UNINSTALL_KEY, DESTINATION_LABEL, UNINSTALL, REMOVE_PROJECTS_LABEL, INSTALL, CANCEL,
    WizardRuns, Wizard, install, read, wait_for)


def inside(line):
    """Whether a list line lies in one of the two trees an uninstall empties."""
    low = os.path.normpath(line.replace("\\", "/")).lower()
    return any(low.startswith(os.path.normpath(r.replace("\\", "/")).lower() + "/")
               for r in (D_WIN + "\\TVQ-Editor", A_WIN + "\\TVQ\\Editor"))


class SecondRun(WizardRuns):
    """An installation, lines planted in its list, then the second run's
    uninstall without and, after a new installation, with the projects."""

    def test_uninstall_keeps_projects_then_removes_them(self):
        s = self.s
        self.run_wizard(lambda w: install(s, w))
        list_path = s.unix(D_WIN + "TVQ-Editor\\InstalledFiles.txt")
        lines = read(list_path).decode("latin-1").split("\r\n")[:-1]
        # Lines outside the two trees, or climbing out of them, and their files.
        planted = {"C:\\outside\\keep.txt": s.unix("C:\\outside\\keep.txt"),
                   A_WIN + "\\TVQ\\Editor\\..\\..\\..\\climb.txt": s.unix("C:\\climb.txt"),
                   D_WIN + "\\TVQ-Editor\\..\\sibling.txt": s.unix(D_WIN + "sibling.txt"),
                   D_WIN + "\\TVQ-Editorial\\prefix.txt": s.unix(D_WIN + "TVQ-Editorial\\prefix.txt")}
        for path in planted.values():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("keep")
        with open(list_path, "ab") as f:
            f.write(b"".join(p.encode("latin-1") + b"\r\n" for p in planted))

        def uninstall(with_projects):
            def steps(w):
                self.to_uninstall_page(w)
                if with_projects:
                    w.click(REMOVE_PROJECTS_LABEL)
                w.click(UNINSTALL, pause=0)
                # The uninstall ends on the destination page.
                self.assertTrue(w.wait_shows(*DESTINATION_LABEL, timeout=120), "the destination page")
            self.run_wizard(steps)

        # Files the list does not name stay, and so do the folders above them.
        unlisted = [s.unix(D_WIN + "TVQ-Editor\\bin\\Uninstall.exe"),
                    s.unix(D_WIN + "TVQ-Editor\\server\\conf\\httpd.conf")]
        uninstall(False)
        self.assertFalse(os.path.exists(s.unix(A_WIN + "\\TVQ\\Editor\\installationConfig.txt")))
        projects = [l for l in lines if "projects" in l]
        self.assertTrue(projects)
        for line in lines:
            path = s.unix(line)
            with self.subTest(line=line):
                if "projects" in line:
                    self.assertTrue(os.path.exists(path))
                elif inside(line):
                    holds = [p for p in unlisted + [s.unix(l) for l in projects] if p.startswith(path + "/")]
                    self.assertEqual(os.path.exists(path), bool(holds))
        self.check_kept(planted)

        # A new installation keeps the earlier uninstaller.
        uninstaller = s.unix(D_WIN + "TVQ-Editor\\bin\\Uninstall.exe")
        with open(uninstaller, "wb") as f:
            f.write(b"earlier uninstaller")
        self.run_wizard(lambda w: install(s, w))
        self.assertEqual(read(uninstaller), b"earlier uninstaller")
        uninstall(True)
        for line in projects:
            with self.subTest(line=line):
                self.assertFalse(os.path.exists(s.unix(line)))
        self.check_kept(planted)

    def check_kept(self, files):
        s = self.s
        for path in files.values():
            self.assertTrue(os.path.exists(path), path)
        self.assertTrue(os.path.exists(s.unix(D_WIN + "TVQ-Editor\\bin\\Uninstall.exe")))
        self.assertEqual(s.wine("reg", "query", "HKLM\\" + UNINSTALL_KEY).returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(s.desktop, "TVQ Web Editor.lnk")))


class InterruptedInstall(WizardRuns):
    """An installation, then one over it cancelled and one killed while they
    unpack, then the uninstall with the installed Launcher running: nothing
    any installation listed is left, the Launcher included."""

    def test_uninstall_after_a_cancelled_and_a_killed_install(self):
        s = self.s
        self.run_wizard(lambda w: install(s, w))
        list_path = s.unix(D_WIN + "TVQ-Editor\\InstalledFiles.txt")
        complete = read(list_path).decode("latin-1").split("\r\n")[:-1]
        record = s.unix(A_WIN + "\\TVQ\\Editor\\installationConfig.txt")
        recorded = os.stat(record).st_mtime_ns
        # The last entry the installation unpacks into the editor tree.
        last = s.unix(D_WIN + "TVQ-Editor\\" + [l for l in complete if "\\TVQ-Editor\\" in l and
                                                  not l.endswith(("InstalledFiles.txt", "Launcher.exe",
                                                                  "InstallerLangConfig"))][-1].split(
                                                  "\\TVQ-Editor\\", 1)[1])
        first = next(s.unix(l) for l in complete[3:] if os.path.isfile(s.unix(l)))
        for how in ("cancel", "kill"):
            with self.subTest(how=how):
                # The first file unpacked and the last: gone until written again.
                for path in (first, last):
                    if os.path.exists(path):
                        os.remove(path)
                w = Wizard(s, winetest.bin_path("installerseam.exe"), "slow")
                try:
                    self.to_uninstall_page(w)
                    w.next_to_destination()
                    w.click(INSTALL, pause=0)
                    # Unpacking has begun (the first file written again): stop it.
                    self.assertTrue(wait_for(lambda: os.path.exists(first), timeout=60))
                    time.sleep(0.3)
                    if how == "cancel":
                        w.click(CANCEL, pause=0)
                        self.assertTrue(w.wait_shows(*DESTINATION_LABEL), "the destination page")
                        time.sleep(1.0)
                    else:
                        w.proc.kill()
                        w.proc.wait(timeout=30)
                finally:
                    w.close()
                self.assertFalse(os.path.exists(last), "stopped mid-way")
                self.assertEqual(os.stat(record).st_mtime_ns, recorded)
                # The list still names everything.
                self.assertEqual(read(list_path).decode("latin-1").split("\r\n")[:-1], complete)
        # The installed Launcher runs while the uninstall goes.
        launcher = s.unix(D_WIN + "TVQ-Editor\\bin\\Launcher.exe")
        started = subprocess.Popen(["wine", launcher], env=s.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(s.wine(winetest.bin_path("probe.exe"), "winrect", "TForm1", timeout=90).returncode, 0)

            def steps(w):
                self.to_uninstall_page(w)
                w.click(UNINSTALL, pause=0)
                self.assertTrue(w.wait_shows(*DESTINATION_LABEL, timeout=120), "the destination page")
            self.run_wizard(steps)
            started.wait(timeout=60)
        finally:
            if started.poll() is None:
                started.kill()
                started.wait(timeout=30)
        self.assertFalse(os.path.exists(launcher))
        unlisted = [s.unix(D_WIN + "TVQ-Editor\\bin\\Uninstall.exe"),
                    s.unix(D_WIN + "TVQ-Editor\\server\\conf\\httpd.conf")]
        projects = [s.unix(l) for l in complete if "projects" in l]
        for line in complete:
            path = s.unix(line)
            with self.subTest(line=line):
                if "projects" in line or not inside(line):
                    continue
                holds = [p for p in unlisted + projects if p == path or p.startswith(path + "/")]
                self.assertEqual(os.path.exists(path), bool(holds), path)


if __name__ == "__main__":
    unittest.main()
