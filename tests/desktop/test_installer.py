#!/usr/bin/python3
"""The Installer under wine: a person's install clicked through on the
screen and everything it leaves (trees, list, record, registry, links,
temporary folder, the Launcher's start); the port choice in a network
namespace; the program's resources and imports."""
import os
import shutil
import subprocess
import sys
import unittest

from PIL import ImageChops

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402
from installertest import (  # noqa: E402
    BIN, STUB, D_WIN, A_WIN, UNINSTALL_KEY, TEMP_NAMES, INSTALL, LANG_LABELS, RADIOS, START_EDITOR,
    entries, expected_list, Session, Wizard, wait_for, files_below, read)

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "installer"))
os.environ.setdefault("TVQ_BIN_DIR", "")
from test_server_config import TEMPLATE, expected_lines  # noqa: E402


class PersonsInstall(unittest.TestCase):
    """Polski chosen on the language page, the default destination, the
    finish page's Start Editor; the Installer runs from a folder with a
    planted "taskkill.exe", and a "C:\\Program.exe" waits for an unquoted
    command line."""

    @classmethod
    def setUpClass(cls):
        cls.s = s = Session()
        folder = os.path.join(s.dir, "setup")
        os.makedirs(folder)
        shutil.copy(winetest.bin_path("Installer.exe"), folder)
        shutil.copy(STUB, os.path.join(folder, "taskkill.exe"))
        shutil.copy(STUB, os.path.join(s.c, "Program.exe"))
        try:
            cls.run_install(s, folder)
        except BaseException:
            s.close()
            raise

    @classmethod
    def run_install(cls, s, folder):
        cls.w = w = Wizard(s, os.path.join(folder, "Installer.exe"))
        try:
            cls.page0 = w.grab()
            w.click(LANG_LABELS[2])
            cls.polish = w.grab()
            w.next_to_destination(((8, 90), 250, 20, "Katalog docelowy:", -13, 700))
            w.click(INSTALL)
            record = s.unix(A_WIN + "\\TVQ\\Editor\\installationConfig.txt")
            cls.finished = wait_for(lambda: os.path.exists(record)) and \
                w.wait_shows((8, 8), 400, 24, "Instalacja zakończona", -16, 700, timeout=120)
            cls.finish = w.grab()
            cls.temp_after = sorted(os.listdir(s.temp))
            w.click(START_EDITOR)
            cls.ended = w.wait_exit()
            cls.launcher_shown = s.wine(winetest.bin_path("probe.exe"), "winrect", "TForm1",
                                        timeout=90).returncode == 0
        finally:
            w.close()

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_language_page_shows_the_five_names(self):
        for xy, name in zip(LANG_LABELS, ["English", "German", "Polski", "Chinese", "Russian"]):
            with self.subTest(name=name):
                self.assertTrue(self.w.shows(self.page0, xy, 95, 20, name))

    def test_polski_checks_radio_button_3_and_loads_its_texts(self):
        radio = lambda shot, i: self.w.crop(shot, RADIOS[i], 17, 17)  # noqa: E731
        self.assertIsNone(ImageChops.difference(radio(self.polish, 2), radio(self.page0, 0)).getbbox(),
                          "RadioButton3 looks checked")
        self.assertIsNone(ImageChops.difference(radio(self.polish, 0), radio(self.page0, 1)).getbbox(),
                          "RadioButton1 looks unchecked")
        self.assertTrue(self.w.shows(self.polish, (8, 92), 250, 20, "Wybierz język:"))
        self.assertTrue(self.w.shows(self.page0, (8, 92), 250, 20, "Choose language:"))

    def test_finish_page(self):
        self.assertTrue(self.finished)
        self.assertTrue(self.w.shows(self.finish, (8, 8), 400, 24, "Instalacja zakończona", -16, 700))

    def test_trees_hold_the_archives_byte_for_byte(self):
        s = self.s
        d_root = s.unix(D_WIN + "TVQ-Editor")
        a_root = s.unix(A_WIN + "\\TVQ")
        expected = {}
        for root, name, data in entries():
            base = d_root if root == "D" else s.unix(A_WIN)
            path = os.path.join(base, *name.rstrip("/").split("/"))
            expected[path] = data
        # What the installation writes besides the archives' entries.
        extras = ["InstalledFiles.txt", "bin/Launcher.exe", "bin/Uninstall.exe", "www/InstallerLangConfig",
                  "server/conf/httpd.conf"]
        for e in extras:
            expected[os.path.join(d_root, *e.split("/"))] = True
        expected[os.path.join(d_root, "bin")] = None
        expected[os.path.join(a_root, "Editor", "installationConfig.txt")] = True
        found = files_below(d_root, a_root)
        self.assertEqual(sorted(found), sorted(p for p in expected if p.startswith((d_root + "/", a_root + "/"))))
        for path, data in expected.items():
            if isinstance(data, bytes):
                self.assertEqual(read(path), data, path)
        self.assertEqual(read(os.path.join(d_root, "bin", "Launcher.exe")), read(winetest.bin_path("Launcher.exe")))
        self.assertEqual(read(os.path.join(d_root, "bin", "Uninstall.exe")),
                         read(os.path.join(BIN, "installer-staging", "Uninstall.exe")))

    def test_installed_files_list(self):
        text = read(self.s.unix(D_WIN + "TVQ-Editor\\InstalledFiles.txt")).decode("latin-1")
        lines = expected_list(D_WIN, A_WIN)
        self.assertEqual(text, "".join(line + "\r\n" for line in lines))
        self.assertEqual(lines[1], "C:\\Program Files\\TVQ Printers\\\\TVQ-Editor")

    def test_record_language_file_and_server_configuration(self):
        s = self.s
        record = read(s.unix(A_WIN + "\\TVQ\\Editor\\installationConfig.txt")).decode("latin-1").split("\r\n")
        self.assertEqual(len(record), 4)
        self.assertEqual(record[0], D_WIN)
        self.assertEqual(record[2:], ["Polski", ""])
        port = int(record[1])
        self.assertTrue(port == 80 or port >= 5000)
        self.assertEqual(read(s.unix(D_WIN + "TVQ-Editor\\www\\InstallerLangConfig")), b"Polski\r\n")
        conf = read(s.unix(D_WIN + "TVQ-Editor\\server\\conf\\httpd.conf"))
        self.assertEqual(conf, read(TEMPLATE) + b"".join(b"\r\n" + line.encode("latin-1")
                                                         for line in expected_lines(D_WIN, A_WIN, port)))

    def test_uninstall_entry(self):
        r = self.s.wine("reg", "query", "HKLM\\" + UNINSTALL_KEY)
        self.assertEqual(r.returncode, 0, r.stderr)
        values = {line.split()[0]: line.split("REG_SZ")[1].strip() for line in r.stdout.splitlines()
                  if "REG_SZ" in line}
        bin_folder = D_WIN + "\\TVQ-Editor\\bin\\"
        self.assertEqual(values, {"DisplayIcon": bin_folder + "Launcher.exe", "DisplayName": "TVQ Web Editor",
                                  "UninstallString": '"' + bin_folder + 'Uninstall.exe"'})

    def test_shortcuts(self):
        links = [os.path.join(self.s.desktop, "TVQ Web Editor.lnk"),
                 self.s.unix("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\TVQ Printers\\"
                             "TVQ Web Editor\\TVQ Web Editor.lnk")]
        for link in links:
            with self.subTest(link=link):
                info = subprocess.run(["lnkinfo", link], capture_output=True, text=True, timeout=30).stdout
                fields = {k.strip(): v.strip() for k, _, v in (l.partition(":") for l in info.splitlines()) if v}
                self.assertEqual(fields.get("Local path"), "C:\\Program Files\\TVQ Printers\\TVQ-Editor\\bin\\"
                                 "Launcher.exe")
                self.assertEqual(fields.get("Working directory"), D_WIN + "\\TVQ-Editor\\bin\\")

    def test_temporary_folder_left_clean(self):
        self.assertEqual([n for n in self.temp_after if n in TEMP_NAMES], [])

    def test_start_editor_runs_the_launcher_only(self):
        self.assertTrue(self.ended, "Start Editor ends the Installer")
        self.assertTrue(self.launcher_shown, "the Launcher's window")
        self.assertEqual(self.s.starts(), [], "neither C:\\Program.exe nor the planted taskkill.exe runs")

PORT_PROBE = r"""
import socket, subprocess, sys
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
held = []
for hold in ([], [80], [5000]):
    for port in hold:
        s = socket.socket()
        s.bind(("0.0.0.0", port))
        s.listen()
        held.append(s)
    r = subprocess.run(["wine", sys.argv[1], "port"], capture_output=True, text=True, timeout=120)
    print(r.stdout.strip(), flush=True)
subprocess.run(["wineserver", "-k"], capture_output=True)
subprocess.run(["wineserver", "-w"], capture_output=True)
"""


class PortInNamespace(unittest.TestCase):
    """The port choice in a network namespace of its own, with the copied
    prefix's wine server started inside it (wine binds in the server)."""

    def test_port_choice(self):
        s = Session(start_server=False)
        try:
            r = subprocess.run(["unshare", "-n", "/usr/bin/python3", "-c", PORT_PROBE,
                                winetest.bin_path("installerport.exe")], env=s.env, capture_output=True, text=True,
                               timeout=400)
            self.assertEqual(r.stdout.split(), ["80", "5000", "5001"], r.stderr[-2000:])
        finally:
            s.close()


class ProgramFile(unittest.TestCase):
    def test_manifest_resources_and_imports(self):
        import pefile
        pe = pefile.PE(winetest.bin_path("Installer.exe"))
        types = {t.id: t for t in pe.DIRECTORY_ENTRY_RESOURCE.entries}
        self.assertEqual(sorted(e.id for e in types[10].directory.entries),
                         [1000, 1004, 1005, 1006, 1010, 1011, 1012])
        manifest_entry = types[24].directory.entries[0].directory.entries[0].data.struct
        manifest = pe.get_data(manifest_entry.OffsetToData, manifest_entry.Size).decode()
        self.assertIn('level="requireAdministrator"', manifest)
        self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', manifest.replace("\n", " ")
                      .replace("                        ", " "))
        system = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "shell32.dll", "ole32.dll",
                  "advapi32.dll", "ws2_32.dll", "msvcrt.dll", "dwmapi.dll", "psapi.dll", "imm32.dll"}
        imported = {e.dll.decode().lower() for e in pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual(imported, system)
        self.assertIn("comctl32.dll", imported)


if __name__ == "__main__":
    unittest.main()
