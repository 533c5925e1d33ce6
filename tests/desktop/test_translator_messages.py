#!/usr/bin/python3
"""The translator under wine: a file that is no language file is announced in
a message box (found by the probe) and nothing is loaded; the table export
is UTF-16BE with FE FF, as Python decodes it."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class TranslatorMessages(unittest.TestCase):
    def load(self, folder, file):
        env = winetest.wine_env()
        demo = subprocess.Popen(["wine", winetest.bin_path("desktopdemo.exe"), "translate",
                                 winetest.to_windows(folder) + "\\", file],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            box = winetest.run([winetest.bin_path("probe.exe"), "msgbox", "Translator"], timeout=60)
            out, _ = demo.communicate(timeout=60)
        finally:
            if demo.poll() is None:
                demo.kill()
                demo.wait()
        return (box.stdout.strip() if box.returncode == 0 else None), out.strip()

    def test_rejected_files_are_announced(self):
        with winetest.ScratchDir() as folder:
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "write_lang_fixtures.py"), folder], check=True)
            cases = [("NoMark.txt", "Inproper language file!!!"),
                     ("OddLength.txt", "Incorrect file length!!!")]
            for file, message in cases:
                with self.subTest(file=file):
                    shown, out = self.load(folder, file)
                    self.assertEqual(shown, message)
                    self.assertEqual(out, "loaded -1")

    def test_manual_list_decodes_as_utf16_be(self):
        with winetest.ScratchDir() as folder:
            subprocess.run(["/usr/bin/python3", os.path.join(HERE, "write_lang_fixtures.py"), folder], check=True)
            r = winetest.run([winetest.bin_path("desktopdemo.exe"), "translate", winetest.to_windows(folder) + "\\",
                              "LangDE.txt", "export"], timeout=120)
            self.assertEqual(r.stdout.strip(), "loaded 79")
            with open(os.path.join(folder, "LangDE_List.txt"), "rb") as f:
                data = f.read()
            self.assertEqual(data[:2], b"\xfe\xff")
            self.assertEqual(data[2:].decode("utf-16-be"), "ID0005\tNext step\tWeiter\r\n")


if __name__ == "__main__":
    unittest.main()
