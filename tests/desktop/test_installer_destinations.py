#!/usr/bin/python3
"""The Installer under wine with destinations a user may type: folders with
characters of other languages (under the ANSI code page that holds them and
under one that does not), a server variable, a double quote, relative
folders and a network path. Each is either refused on the destination page
with the message and nothing written, or installed at its full path with a
record and a server configuration in UTF-8 whose every path names a folder
of the installation."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402
from installertest import (  # noqa: E402
    A_WIN, DESTINATION_LABEL, FINISH_LABEL, INSTALL, Session, Wizard, wait_for, files_below, read, hexform,
    apache_check, deepest_below_d)

CANT_ACCESS = ("Can't access to destination directory. Please select different path or contact with system "
               "administrator.")
# The locales whose names give wine its ANSI code page, and that code page.
LOCALES = {"C.UTF-8": "cp1252", "ru_RU.UTF-8": "cp1251", "ja_JP.UTF-8": "cp932"}
# The wizard runs in C:\work; relative destinations resolve against it.
WORK = "C:\\work"

# (typed, locale, the full folder installed or None when refused)
CASES = [
    ("C:\\Prüfung", "C.UTF-8", "C:\\Prüfung"),
    ("C:\\Папка установки", "ru_RU.UTF-8", "C:\\Папка установки"),
    # Both characters' second bytes in code page 932 are backslashes.
    ("C:\\ソフト表", "ja_JP.UTF-8", "C:\\ソフト表"),
    ("C:\\Папка установки", "C.UTF-8", None),  # not in the code page
    ("C:\\a${TEMP}b", "C.UTF-8", None),
    ("C:\\a\"b", "C.UTF-8", None),
    (".", "C.UTF-8", WORK),
    ("..\\x", "C.UTF-8", "C:\\x"),
    ("x", "C.UTF-8", WORK + "\\x"),
    ("\\\\server\\share\\TVQ", "C.UTF-8", None),
    # A <Directory> section reads "[" and "]" as a pattern.
    ("C:\\dest a[1]b", "C.UTF-8", None),
    ("C:\\a]b\\x", "C.UTF-8", None),
    ("C:\\a[b", "C.UTF-8", None),
    # Refused below a level that would be made: nothing is left of it.
    ("C:\\tvq\\NUL\\x", "C.UTF-8", None),
    ("C:\\mid \\x", "C.UTF-8", None),
]


def at_limit(extra):
    """A destination whose deepest installed path has 259 + extra characters."""
    folder = "C:\\lim\\"
    return folder + "L" * (259 - deepest_below_d() - 1 - len(folder) + extra)


CASES += [(at_limit(0), "C.UTF-8", at_limit(0)), (at_limit(1), "C.UTF-8", None)]

PATH_LINE = re.compile(r'^(ServerRoot|DocumentRoot|ErrorLog|CustomLog|PidFile|<Directory|ScriptAlias /cgi-bin/|'
                       r'Alias /\w+) "([^"]*)"')


class Destinations(unittest.TestCase):
    def test_each_destination_is_refused_or_installed_whole(self):
        for typed, locale, full in CASES:
            with self.subTest(typed=typed, locale=locale):
                self.run_case(typed, locale, full)

    def run_case(self, typed, locale, full):
        available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
        self.assertIn(locale.lower().replace("-", ""), [a.replace("-", "") for a in available],
                      "the locale is made by scripts/setup.sh")
        s = Session(start_server=False, env={"LC_ALL": locale})
        w = None
        try:
            s.start_server()
            work = s.unix(WORK + "\\")
            os.makedirs(work)
            before = set(files_below(s.c))
            w = Wizard(s, winetest.bin_path("installerseam.exe"), "dest=" + hexform(typed), cwd=work)
            w.next_to_destination()
            w.click(INSTALL, pause=0.2)
            record = s.unix(A_WIN + "\\TVQ\\Editor\\installationConfig.txt")
            if full is None:
                self.assertEqual(w.message_box(), CANT_ACCESS)
                self.assertTrue(w.wait_shows(*DESTINATION_LABEL), "the destination page")
                w.close()
                made = set(files_below(s.c)) - before
                # Wine's own registry and profile files aside, nothing new.
                made = {p for p in made if not p.startswith(os.path.join(s.c, "windows")) and
                        not p.startswith(os.path.join(s.c, "users"))}
                self.assertEqual(made, set())
                self.assertFalse(os.path.exists(record))
                return
            self.assertTrue(wait_for(lambda: os.path.exists(record)), "no installation record")
            self.assertTrue(w.wait_shows(*FINISH_LABEL, timeout=120), "the finish page")
            w.close()
            self.check_installed(s, full, LOCALES[locale], record)
        finally:
            if w:
                w.close()
            s.close()

    def check_installed(self, s, full, codepage, record):
        d = full + "\\"
        self.assertEqual(read(record).split(b"\r\n")[0].decode(codepage), d)
        lines = read(s.unix(d + "TVQ-Editor\\InstalledFiles.txt")).decode(codepage).split("\r\n")
        self.assertEqual(lines[1], d + "\\TVQ-Editor")
        conf = read(s.unix(d + "TVQ-Editor\\server\\conf\\httpd.conf")).decode("utf-8")
        appended = conf[conf.index("\r\nListen "):].split("\r\n")[1:]
        paths = [m.group(2) for m in map(PATH_LINE.match, appended) if m]
        self.assertEqual(len(paths), 8 + 2 * 5)
        self.assertTrue(os.path.isdir(s.unix(A_WIN + "\\TVQ\\Editor")))
        code, out, mapped = apache_check(s, d)
        self.assertEqual(code, 0, out + "\n".join(mapped))
        for path in paths:
            with self.subTest(path=path):
                if path.startswith(A_WIN + "/TVQ/Editor/"):
                    continue  # the data root's folders, some made by the manager when it runs
                self.assertTrue(path.startswith(d + "/TVQ-Editor/"), path)
                self.assertTrue(os.path.isdir(s.unix(path)), path)

if __name__ == "__main__":
    unittest.main()
