#!/usr/bin/python3
"""The Installer's edge cases under wine: the destination without its
backslash or on a missing drive, the registry refused for the machine, a
target file that cannot be written, Cancel in mid-unpack."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402
from installertest import (  # noqa: E402
    D_WIN, A_WIN, UNINSTALL_KEY, DESTINATION_LABEL, FINISH_LABEL, INSTALL, CANCEL, entries, expected_list,
    Session, Wizard, wait_for, files_below, install, read)


class EdgeCases(unittest.TestCase):
    def setUp(self):
        self.s = Session()
        self.w = None

    def tearDown(self):
        if self.w:
            self.w.close()
        self.s.close()

    def record(self):
        return self.s.unix(A_WIN + "\\TVQ\\Editor\\installationConfig.txt")

    def test_destination_without_trailing_backslash_is_written_back(self):
        self.w = w = Wizard(self.s)
        w.next_to_destination()
        w.type_destination("C:\\TVQ")
        w.click(INSTALL)
        self.assertTrue(wait_for(lambda: os.path.exists(self.record())))
        self.assertTrue(self.w.wait_shows(*FINISH_LABEL), "the finish page")
        self.assertEqual(read(self.record()).split(b"\r\n")[0], b"C:\\TVQ\\")
        lines = read(self.s.unix("C:\\TVQ\\TVQ-Editor\\InstalledFiles.txt")).split(b"\r\n")
        self.assertEqual(lines[1], b"C:\\TVQ\\\\TVQ-Editor")

    def test_missing_drive_gives_the_message_and_the_destination_page(self):
        self.w = w = Wizard(self.s)
        w.next_to_destination()
        w.type_destination("Q:\\TVQ")
        w.click(INSTALL, pause=0.2)
        self.assertEqual(w.message_box(), "Can't access to destination directory. Please select different path or "
                                          "contact with system administrator.")
        self.assertTrue(w.wait_shows(*DESTINATION_LABEL), "the destination page")
        self.assertFalse(os.path.exists(self.record()))
        self.assertEqual(files_below(os.path.join(self.s.c, "ProgramData", "TVQ")), {})

    def test_local_machine_refused_puts_the_entry_under_current_user(self):
        self.w = w = Wizard(self.s, winetest.bin_path("installerseam.exe"), "hklm-refused")
        install(self.s, w)
        self.assertNotEqual(self.s.wine("reg", "query", "HKLM\\" + UNINSTALL_KEY).returncode, 0)
        r = self.s.wine("reg", "query", "HKCU\\" + UNINSTALL_KEY)
        self.assertEqual(r.returncode, 0)
        for value in ("DisplayIcon", "DisplayName    REG_SZ    TVQ Web Editor",
                      'UninstallString    REG_SZ    "' + D_WIN + '\\TVQ-Editor\\bin\\Uninstall.exe"'):
            self.assertIn(value, r.stdout)

    def test_unwritable_target_file_takes_the_error_path(self):
        target = self.s.unix(D_WIN + "TVQ-Editor\\www\\index.html")
        os.makedirs(os.path.dirname(target))
        with open(target, "w") as f:
            f.write("old")
        if subprocess.run(["chattr", "+i", target], capture_output=True).returncode == 0:
            self.s.immutable.append(target)
        else:  # without the attribute, a folder where the file goes fails alike
            os.remove(target)
            os.makedirs(target)
        self.w = w = Wizard(self.s)
        w.next_to_destination()
        w.click(INSTALL, pause=0.2)
        text = w.message_box()
        self.assertIsNotNone(text)
        self.assertTrue(text.startswith("Installation failed:"), text)
        self.assertIn(D_WIN + "\\TVQ-Editor\\www/index.html", text)
        self.assertTrue(w.wait_shows(*DESTINATION_LABEL), "the destination page")
        self.assertFalse(os.path.exists(self.record()))
        self.assertFalse(os.path.exists(self.s.unix(D_WIN + "TVQ-Editor\\server\\conf\\httpd.conf")))

    def test_cancel_mid_unpack_then_a_full_install(self):
        s = self.s
        self.w = w = Wizard(s, winetest.bin_path("installerseam.exe"), "slow")
        w.next_to_destination()
        w.click(INSTALL, pause=0)
        self.assertTrue(wait_for(lambda: os.path.exists(s.unix(D_WIN + "TVQ-Editor\\www")), timeout=60))
        w.click(CANCEL, pause=1.5)
        trees = (s.unix(D_WIN + "TVQ-Editor"), os.path.join(s.c, "ProgramData", "TVQ"))
        halted = files_below(*trees)
        time.sleep(2)
        self.assertEqual(files_below(*trees), halted, "the worker stopped")
        self.assertLess(len(halted), len(entries()))
        self.assertFalse(os.path.exists(self.record()))
        self.assertTrue(w.wait_shows(*DESTINATION_LABEL), "the destination page")
        w.click(INSTALL)
        self.assertTrue(wait_for(lambda: os.path.exists(self.record())))
        self.assertTrue(self.w.wait_shows(*FINISH_LABEL), "the finish page")
        text = read(s.unix(D_WIN + "TVQ-Editor\\InstalledFiles.txt")).decode("latin-1")
        self.assertEqual(text, "".join(line + "\r\n" for line in expected_list(D_WIN, A_WIN)))


if __name__ == "__main__":
    unittest.main()
