#!/usr/bin/python3
"""The Launcher under wine on Xvfb, driven as a person would: a fixture
installation (record, language files, recording stand-ins of the HTTP server
and the manager, a URL recorder as the browser), Start, Stop, a second copy,
closing, and its owner-drawn tray menu; then the test menu of the menu
painter (separator, check marks, accelerator, shortcut)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest


sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402

COLOR_BTNFACE, COLOR_GRAYTEXT = 15, 17
HIGHLIGHT = (177, 176, 222)
TRAY_CALLBACK, WM_RBUTTONUP, WM_CLOSE = 0x8100, 0x205, 0x10
IDOK, IDYES, IDNO = 1, 6, 7


def hexform(text):
    return "FEFF" + "".join("%04X" % ord(c) for c in text)


def probe(*args, timeout=60):
    r = winetest.run([winetest.bin_path("probe.exe"), *map(str, args)], timeout=timeout)
    if r.returncode != 0 and r.stderr.strip():
        sys.stderr.write("probe %s: %s\n" % (args[0], r.stderr.strip()))
    return r.returncode, r.stdout


def syscolor(index):
    return tuple(int(v) for v in probe("syscolor", index)[1].split())


def wait_for(predicate, timeout=30, step=0.2):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def grab(env):
    return winetest.settled_screen(env, timeout=10)


def ink_rows(image, dark=128):
    """The dark pixels of a picture cropped to their box, as rows of 0 and 1."""
    grey = image.convert("L")
    box = grey.point(lambda v: 255 if v < dark else 0).getbbox()
    if box is None:
        return []
    crop = grey.crop(box)
    return ["".join("1" if crop.getpixel((x, y)) < dark else "0" for x in range(crop.width))
            for y in range(crop.height)]


class Installation:
    """The fixture installation: F a scratch folder, A the prefix's ProgramData.
    record: the record's text, "{F}" standing for F (default: F, port and
    language); language None: no record."""

    def __init__(self, language="English", port="5000", record=None):
        self.env = winetest.wine_env()
        self.scratch = winetest.ScratchDir().__enter__()
        self.drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")
        self.a = os.path.join(self.drive_c, "ProgramData")
        self.data = os.path.join(self.a, "TVQ", "Editor")
        shutil.rmtree(os.path.join(self.a, "TVQ"), ignore_errors=True)
        self.f = os.path.join(self.scratch, "inst")
        editor = os.path.join(self.f, "TVQ-Editor")
        os.makedirs(os.path.join(editor, "server", "bin"))
        os.makedirs(os.path.join(self.data, "bin"))
        os.makedirs(os.path.join(self.data, "tmp", "editor", "keep"))
        lang = os.path.join(os.environ["TVQ_WIN_BIN_DIR"], "desktop", "lang")
        for name in os.listdir(lang):
            shutil.copy(os.path.join(lang, name), editor)
        stub = winetest.bin_path("procstub.exe")
        self.httpd = os.path.join(editor, "server", "bin", "httpd.exe")
        self.manager = os.path.join(self.data, "bin", "tvq-editor_manager.exe")
        shutil.copy(stub, self.httpd)
        shutil.copy(stub, self.manager)
        shutil.copy(stub, os.path.join(self.scratch, "urlrec.exe"))
        self.record_file = os.path.join(self.scratch, "record.txt")
        if record is None and language is not None:
            record = "{F}\r\n" + port + "\r\n" + language + "\r\n"
        if record is not None:
            with open(os.path.join(self.data, "installationConfig.txt"), "wb") as out:
                out.write(record.replace("{F}", winetest.to_windows(self.f) + "\\").encode("cp1252"))
        winetest.run(["reg", "add", r"HKCR\http\shell\open\command", "/ve", "/d",
                      '"%s" "%%1"' % winetest.to_windows(os.path.join(self.scratch, "urlrec.exe")), "/f"])
        self.put_temporary_files()
        self.launchers = []

    def put_temporary_files(self):
        for name in ("httpd.pid", "error.log"):
            open(os.path.join(self.data, "tmp", name), "w").close()
        open(os.path.join(self.data, "tmp", "editor", "Object.tmp"), "w").close()
        open(os.path.join(self.data, "tmp", "editor", "keep", "x"), "w").close()

    def files(self, *parts):
        folder = os.path.join(self.data, *parts)
        return sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))

    def records(self):
        try:
            with open(self.record_file, encoding="utf-8") as f:
                return [line.rstrip("\r\n").split("|") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def starts(self, exe):
        return [r for r in self.records() if r[0].lower().endswith(exe.lower())]

    def urls(self):
        return [r[1].split('" "', 1)[1].rstrip('"') for r in self.starts("urlrec.exe")]

    def stub_env(self):
        return dict(self.env, TVQ_RECORD_FILE=winetest.to_windows(self.record_file),
                    TVQ_STUB_WINDOWLESS="tvq-editor_manager.exe")

    def launch(self, extra_env=None, cwd=None):
        """Starts the Launcher (current folder: cwd, else C:\\)."""
        env = self.stub_env()
        if extra_env:
            env.update(extra_env)
        proc = subprocess.Popen(["wine", winetest.bin_path("Launcher.exe")], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd or self.drive_c)
        self.launchers.append(proc)
        return proc

    def run_stub(self, path):
        """Starts a stand-in directly, as a program this Launcher did not start."""
        proc = subprocess.Popen(["wine", path], env=self.stub_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.launchers.append(proc)
        return proc

    def running(self):
        names = probe("procs")[1].split()
        return [n.lower() for n in names]

    def close(self):
        for p in self.launchers:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=30)
        # Stand-ins left by a failed case: each by the process id it recorded.
        for exe in ("httpd.exe", "tvq-editor_manager.exe"):
            ids = [r[3] for r in self.starts(exe) if len(r) > 3]
            if ids:
                probe("end", exe, *ids)
        winetest.run(["reg", "delete", r"HKCR\http\shell\open\command", "/f"])
        shutil.rmtree(os.path.join(self.a, "TVQ"), ignore_errors=True)
        shutil.rmtree(self.scratch, ignore_errors=True)
        time.sleep(0.5)


class Window:
    """The Launcher's window: its client origin and its two buttons."""

    def __init__(self):
        lines = wait_for(lambda: self._read(), timeout=60)
        assert lines, "no Launcher window"
        head, *children = lines
        self.origin = tuple(int(v) for v in head.split()[1:3])
        self.buttons = [tuple(int(v) for v in c.split()) for c in children]

    @staticmethod
    def _read():
        code, out = probe("children", "TForm1")
        lines = out.splitlines()
        if code != 0 or len(lines) < 3 or not lines[0].endswith(" 1"):
            return None
        return lines

    @staticmethod
    def enabled():
        lines = Window._read()
        return [c.split()[4] == "1" for c in lines[1:3]] if lines else None

    def click(self, env, index):
        x, y, w, h, _ = self.buttons[index]
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], env=env,
                       check=True, timeout=30)

    def caption_rows(self, shot, index):
        """The caption's ink (a disabled caption is grey, hence the threshold)."""
        x, y, w, h, _ = self.buttons[index]
        return ink_rows(shot.crop((x + 3, y + 3, x + w - 3, y + h - 3)), dark=200)


def expected_rows(text, face="Verdana", height=-11):
    return probe("ink", face, height, hexform(text))[1].split()


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.inst = None

    def tearDown(self):
        if self.inst:
            self.inst.close()

    def start(self, **kw):
        self.inst = Installation(**kw)
        self.inst.launch()
        self.win = Window()
        return self.inst

    def test_start_again_and_stop(self):
        inst = self.start(language="English")
        env = inst.env
        shot = grab(env)
        self.assertEqual(self.win.caption_rows(shot, 0), expected_rows("Start Editor"))
        # The English file translates "Stop Editor" as "Stop editor".
        stop_rows = self.win.caption_rows(shot, 1)
        self.assertTrue(stop_rows)
        self.assertEqual(Window.enabled(), [True, False])

        self.win.click(env, 0)
        self.assertTrue(wait_for(lambda: Window.enabled() == [True, True]))
        # Each started program records itself once it runs, which can be after
        # the launcher has moved on.
        self.assertTrue(wait_for(lambda: inst.starts("httpd.exe") and inst.starts("tvq-editor_manager.exe")))
        self.assertEqual(len(inst.starts("httpd.exe")), 1)
        self.assertEqual(len(inst.starts("tvq-editor_manager.exe")), 1)
        httpd, manager = inst.starts("httpd.exe")[0], inst.starts("tvq-editor_manager.exe")[0]
        # No arguments: the command line is the quoted path alone.
        self.assertEqual(httpd[1], '"%s\\\\TVQ-Editor\\server\\bin\\httpd.exe"' % winetest.to_windows(inst.f))
        self.assertEqual(manager[1], '"C:\\ProgramData/TVQ/Editor/bin/tvq-editor_manager.exe"')
        self.assertEqual(manager[2], "C:\\ProgramData\\TVQ\\Editor\\bin")
        self.assertEqual(wait_for(inst.urls), ["http://localhost:5000"])
        self.assertEqual(inst.files("tmp"), [], "the files directly in tmp are deleted")
        self.assertEqual(inst.files("tmp", "editor"), ["Object.tmp"], "tmp\\editor is kept")
        shot = grab(env)
        self.assertEqual(self.win.caption_rows(shot, 0), expected_rows("Open browser"))
        self.assertEqual(self.win.caption_rows(shot, 1), stop_rows)

        # Start again only opens the browser.
        self.win.click(env, 0)
        self.assertTrue(wait_for(lambda: len(inst.urls()) == 2))
        time.sleep(1)
        self.assertEqual(len(inst.starts("httpd.exe")), 1)
        self.assertEqual(len(inst.starts("tvq-editor_manager.exe")), 1)
        self.assertIn("httpd.exe", inst.running())

        inst.put_temporary_files()
        self.win.click(env, 1)
        self.assertTrue(wait_for(lambda: Window.enabled() == [True, False]))
        running = inst.running()
        self.assertNotIn("httpd.exe", running)
        self.assertNotIn("tvq-editor_manager.exe", running, "the windowless one is terminated")
        self.assertEqual(inst.files("tmp"), [])
        self.assertEqual(inst.files("tmp", "editor"), [])
        self.assertTrue(os.path.exists(os.path.join(inst.data, "tmp", "editor", "keep", "x")))
        shot = grab(env)
        self.assertEqual(self.win.caption_rows(shot, 0), expected_rows("Start Editor"))
        self.assertEqual(self.win.caption_rows(shot, 1), stop_rows)
        self.assertEqual(stop_rows, expected_rows("Stop editor"))

    def test_two_quick_starts_start_each_program_once(self):
        inst = self.start(language="English")
        self.win.click(inst.env, 0)
        self.win.click(inst.env, 0)
        self.assertTrue(wait_for(lambda: len(inst.urls()) == 2))
        time.sleep(1)
        self.assertEqual(len(inst.starts("httpd.exe")), 1)
        self.assertEqual(len(inst.starts("tvq-editor_manager.exe")), 1)
        self.assertEqual(Window.enabled(), [True, True])

    def test_second_copy_shows_the_recorded_language_and_ends(self):
        inst = self.start(language="Polski")
        second = inst.launch({"LC_ALL": "en_US.UTF-8"})
        code, out = probe("msgboxw", IDOK)
        self.assertEqual(code, 0)
        text = out.split()[1]
        self.assertEqual(text, hexform("Ten program jest ju\u017c uruchomiony!"))
        second.wait(timeout=60)
        self.assertIsNotNone(Window._read(), "the first copy keeps running")

    def test_closing_asks_and_stops_what_runs(self):
        inst = self.start(language="English")
        # Programs this Launcher did not start.
        inst.run_stub(inst.httpd)
        self.assertTrue(wait_for(lambda: "httpd.exe" in inst.running()))
        probe("post", "TForm1", WM_CLOSE, 0, 0)
        code, out = probe("msgboxw", IDNO)
        self.assertEqual(out.split(), [hexform("Message"), hexform("Are you sure you want to close this program ?")])
        time.sleep(1)
        self.assertIsNotNone(Window._read(), "No keeps the window")
        self.assertIn("httpd.exe", inst.running())
        probe("post", "TForm1", WM_CLOSE, 0, 0)
        self.assertEqual(probe("msgboxw", IDYES)[0], 0)
        inst.launchers[0].wait(timeout=60)
        self.assertNotIn("httpd.exe", inst.running())
        self.assertEqual(inst.files("tmp"), [])
        self.assertEqual(inst.files("tmp", "editor"), [])

    def test_start_is_refused_without_a_usable_record(self):
        """No record, an empty one, a relative folder, a port that is not a
        number or out of range: the integer error where the port line is not
        one, then Start refused with a message and nothing started, not even
        the stand-in planted at the current drive's root."""
        cases = [
            # (record text, None: no record; the integer error or None)
            (None, "''"),
            ("", "''"),
            (".\\\r\n5000\r\nEnglish\r\n", None),
            ("C:\r\n5000\r\nEnglish\r\n", None),
            ("{F}\r\nabc\r\nEnglish\r\n", "'abc'"),
            ("{F}\r\n0\r\nEnglish\r\n", None),
            ("{F}\r\n65536\r\nEnglish\r\n", None),
        ]
        for record, integer_error in cases:
            with self.subTest(record=record):
                self.inst = inst = Installation(language=None, record=record)
                planted = os.path.join(inst.drive_c, "TVQ-Editor", "server", "bin")
                os.makedirs(planted)
                shutil.copy(winetest.bin_path("procstub.exe"), os.path.join(planted, "httpd.exe"))
                try:
                    inst.launch()
                    if integer_error is not None:
                        code, out = probe("msgboxw", IDOK)
                        self.assertEqual(code, 0)
                        self.assertEqual(out.split()[1], hexform(integer_error + " is not a valid integer value."))
                    self.win = Window()
                    if integer_error is not None:
                        shot = grab(inst.env)
                        self.assertEqual(self.win.caption_rows(shot, 0), expected_rows("Start editor"))
                    self.assertEqual(Window.enabled(), [True, False])
                    self.win.click(inst.env, 0)
                    code, out = probe("msgboxw", IDOK)
                    self.assertEqual(code, 0, "no refusal message")
                    self.assertEqual(out.split(), [hexform("Message"), hexform(
                        "The installation record is missing or damaged. Please install the editor again.")])
                    self.assertEqual(Window.enabled(), [True, False])
                    # The worker ends with the message: nothing runs after it.
                    time.sleep(1)
                    self.assertEqual(inst.records(), [], "nothing started, no browser")
                    self.assertEqual(Window.enabled(), [True, False])
                finally:
                    inst.close()
                    shutil.rmtree(os.path.join(inst.drive_c, "TVQ-Editor"), ignore_errors=True)
                    self.inst = None

    def test_a_server_that_cannot_be_started_leaves_the_editor_stopped(self):
        inst = self.start(language="English")
        os.remove(inst.httpd)
        self.win.click(inst.env, 0)
        code, out = probe("msgboxw", IDOK)
        self.assertEqual(code, 0, "no failure message")
        self.assertEqual(out.split(), [hexform("Message"), hexform("The editor could not be started.")])
        self.assertEqual(Window.enabled(), [True, False])
        shot = grab(inst.env)
        self.assertEqual(self.win.caption_rows(shot, 0), expected_rows("Start Editor"))
        time.sleep(1)
        self.assertEqual(inst.records(), [], "neither the manager nor the browser started")
        self.assertEqual(Window.enabled(), [True, False])

    def test_links_in_the_work_folders_are_removed_not_followed(self):
        """A file link in tmp (emptied by Start) and one in tmp\\editor (by
        Stop), each to a file outside: the outside files stay."""
        inst = self.start(language="English")
        targets = []
        for folder in (("tmp",), ("tmp", "editor")):
            target = os.path.join(inst.scratch, "outside_%d.txt" % len(folder))
            with open(target, "w") as f:
                f.write("outside")
            os.symlink(target, os.path.join(inst.data, *folder, "x.txt"))
            targets.append(target)
        self.win.click(inst.env, 0)
        self.assertTrue(wait_for(lambda: Window.enabled() == [True, True]))
        self.assertEqual(set(inst.files("tmp")) - {"x.txt"}, set(), "the plain files are deleted")
        self.win.click(inst.env, 1)
        self.assertTrue(wait_for(lambda: Window.enabled() == [True, False]))
        self.assertEqual(set(inst.files("tmp", "editor")) - {"x.txt"}, set())
        for target in targets:
            with open(target) as f:
                self.assertEqual(f.read(), "outside", target)

    def test_a_server_that_ends_after_its_start_leaves_the_editor_stopped(self):
        self.inst = inst = Installation(language="English")
        inst.launch({"TVQ_STUB_ENDS": "httpd.exe:1500"})
        self.win = Window()
        self.win.click(inst.env, 0)
        code, out = probe("msgboxw", IDOK)
        self.assertEqual(code, 0, "no message")
        self.assertEqual(out.split(), [hexform("Message"), hexform(
            "The editor has stopped: the server or the manager has ended.")])
        self.assertEqual(Window.enabled(), [True, False])
        shot = grab(inst.env)
        self.assertEqual(self.win.caption_rows(shot, 0), expected_rows("Start Editor"))
        running = inst.running()
        self.assertNotIn("httpd.exe", running)
        self.assertNotIn("tvq-editor_manager.exe", running, "the other program is ended")
        self.assertEqual(len(inst.starts("httpd.exe")), 1)
        self.assertEqual(len(inst.starts("tvq-editor_manager.exe")), 1)

    def test_no_data_root_or_a_record_with_a_nul_starts_and_deletes_nothing(self):
        """ALLUSERSPROFILE missing or relative (resolving to the current
        drive's folder with a record, and to the installation's own), and a
        record whose folder line holds a NUL after a program's path: Start is
        refused with the message, nothing starts and no file is deleted, at
        Start nor at closing."""
        cases = [("-", "no data root"), ("ProgramData", "relative data root"), (None, "NUL in the record")]
        for value, name in cases:
            with self.subTest(case=name):
                record = None
                if value is None:
                    record = "C:\\evil.exe\0{F}\r\n5000\r\nEnglish\r\n"
                self.inst = inst = Installation(language="English", record=record)
                evil = os.path.join(inst.drive_c, "evil.exe")
                shutil.copy(winetest.bin_path("procstub.exe"), evil)
                # A record and work files on the current drive's folder.
                planted = os.path.join(inst.drive_c, "TVQ", "Editor")
                os.makedirs(os.path.join(planted, "tmp", "editor"))
                with open(os.path.join(planted, "installationConfig.txt"), "wb") as f:
                    f.write(("%s\\\r\n5000\r\nEnglish\r\n" % winetest.to_windows(inst.f)).encode("cp1252"))
                work = [os.path.join(planted, "tmp", "a.txt"), os.path.join(planted, "tmp", "editor", "b.txt")]
                for path in work:
                    open(path, "w").close()
                work += [os.path.join(inst.data, "tmp", n) for n in ("httpd.pid", "error.log")]
                work.append(os.path.join(inst.data, "tmp", "editor", "Object.tmp"))
                pid = None
                try:
                    if value is None:
                        inst.launch()
                    else:
                        # Output through a file: the Launcher inherits the probe's handles.
                        with tempfile.TemporaryFile("w+") as out:
                            r = subprocess.run(["wine", winetest.bin_path("probe.exe"), "startenv",
                                                "ALLUSERSPROFILE", value, winetest.bin_path("Launcher.exe")],
                                               env=inst.stub_env(), cwd=inst.drive_c, stdin=subprocess.DEVNULL,
                                               stdout=out, stderr=subprocess.DEVNULL, timeout=60)
                            out.seek(0)
                            pid = out.read().split()[0]
                        self.assertEqual(r.returncode, 0)
                        code, out = probe("msgboxw", IDOK)
                        self.assertEqual(code, 0)
                        self.assertEqual(out.split()[1], hexform("'' is not a valid integer value."))
                    self.win = Window()
                    self.win.click(inst.env, 0)
                    code, out = probe("msgboxw", IDOK)
                    self.assertEqual(code, 0, "no refusal message")
                    self.assertEqual(out.split(), [hexform("Message"), hexform(
                        "The installation record is missing or damaged. Please install the editor again.")])
                    time.sleep(1)
                    self.assertEqual(inst.records(), [], "nothing started, no browser")
                    self.assertEqual([p for p in work if not os.path.exists(p)], [])
                    if value is not None:
                        # Closing stops, and deletes nothing without a data root.
                        self.assertEqual(probe("post", "TForm1", WM_CLOSE, 0, 0)[0], 0)
                        self.assertEqual(probe("msgboxw", IDYES)[0], 0)
                        self.assertTrue(wait_for(lambda: Window._read() is None, timeout=60))
                        self.assertEqual([p for p in work if not os.path.exists(p)], [])
                    self.assertEqual(inst.records(), [])
                finally:
                    if pid is not None:
                        probe("end", "Launcher.exe", pid)
                    inst.close()
                    shutil.rmtree(os.path.join(inst.drive_c, "TVQ"), ignore_errors=True)
                    os.remove(evil)
                    self.inst = None

    def test_tray_menu(self):
        inst = self.start(language="English")
        env = inst.env
        subprocess.run(["xdotool", "mousemove", "500", "420"], env=env, check=True)
        probe("post", "TTrayIconWindow", TRAY_CALLBACK, 0, WM_RBUTTONUP)
        code, out = probe("winrect", "#32768")
        self.assertEqual(code, 0)
        x, y, w, h, _, _ = (int(v) for v in out.split())
        shot = grab(env)
        face, gray = syscolor(COLOR_BTNFACE), syscolor(COLOR_GRAYTEXT)
        left, top, right, bottom = item_area(shot, x, y, w, h, face)
        item_h = (bottom - top) // 3
        tops = [top + item_h * i for i in range(3)]
        for t in tops:
            band = {shot.getpixel((px, t + 1)) for px in range(left, x + 28)}
            self.assertEqual(band, {face}, "the image stripe ends at x 28")
            self.assertEqual(shot.getpixel((x + 28, t + 1)), (255, 255, 255), "the text area")
            text = shot.crop((x + 30, t, right, t + item_h))
            dark = text.convert("L").point(lambda v: 255 if v < 200 else 0).getbbox()
            self.assertIsNotNone(dark)
            self.assertIn(dark[0] + 30, (41, 42), "first character at 41 plus the glyph's bearing")
        # The disabled "Stop Editor" is drawn in the grey-text colour.
        stop = set(shot.crop((x + 36, tops[1], right, tops[1] + item_h)).getdata())
        self.assertIn(gray, stop)
        self.assertNotIn((0, 0, 0), stop)
        # Its image in the disabled look: greys only (the red square is not red).
        image = set(shot.crop((left, tops[1], x + 28, tops[1] + item_h)).getdata())
        self.assertTrue(all(r == g == b for r, g, b in image), image)
        self.assertGreater(len(image), 1)
        # Hovering the first item: filled from left + 4 inside a black frame.
        mid = tops[0] + item_h // 2
        subprocess.run(["xdotool", "mousemove", str(x + 60), str(mid)], env=env, check=True)
        time.sleep(1)
        shot = grab(env)
        # Row 1 of the item: the image (drawn over the highlight) starts lower.
        row = tops[0] + 1
        self.assertEqual(shot.getpixel((left + 3, row)), face)
        self.assertEqual(shot.getpixel((left + 4, row)), (0, 0, 0))
        self.assertEqual(shot.getpixel((left + 5, row)), HIGHLIGHT)
        self.assertEqual(shot.getpixel((x + 30, mid)), HIGHLIGHT)
        self.assertEqual(shot.getpixel((right - 1, mid)), (0, 0, 0))
        self.assertEqual(shot.getpixel((left + 4, tops[0])), (0, 0, 0))
        # Choosing "Close program" stops and ends the Launcher.
        subprocess.run(["xdotool", "mousemove", str(x + 60), str(tops[2] + item_h // 2), "click", "1"],
                       env=env, check=True)
        inst.launchers[0].wait(timeout=60)


def item_area(shot, x, y, w, h, face):
    """The items' rectangle inside a menu window, found by the stripe."""
    column = x + 20
    rows = [yy for yy in range(y, y + h) if shot.getpixel((column, yy)) == face]
    top, bottom = min(rows), max(rows) + 1
    left = next(px for px in range(x, x + 28) if shot.getpixel((px, top + 1)) == face)
    right = x + w - (left - x)  # the same margin on both sides
    return left, top, right, bottom


class MenuPainterTest(unittest.TestCase):
    def test_separator_check_marks_accelerator_and_shortcut(self):
        env = winetest.wine_env()
        proc = subprocess.Popen(["wine", winetest.bin_path("menudemo.exe"), "300", "200"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True)
        try:
            self.assertEqual(proc.stdout.readline().strip(), "ready")
            code, out = probe("winrect", "#32768")
            self.assertEqual(code, 0)
            x, y, w, h, _, _ = (int(v) for v in out.split())
            face = syscolor(COLOR_BTNFACE)
            subprocess.run(["xdotool", "mousemove", str(x + w + 40), str(y + h + 40)], env=env, check=True)
            shot = grab(env)
            left, top, right, bottom = item_area(shot, x, y, w, h, face)
            # Items: "&&x", "-", "Checked", "Save" (Ctrl+S), "Gray" (disabled, checked).
            rows = self._ink_bands(shot, x + 29, top, right, bottom)
            self.assertEqual(len(rows), 5, rows)
            # The separator: grey from x 30 at its middle - 1, not highlighted when hovered.
            line = rows[1][0]
            subprocess.run(["xdotool", "mousemove", str(x + 60), str(line + 1)], env=env, check=True)
            time.sleep(1)
            shot = grab(env)
            self.assertEqual(shot.getpixel((x + 30, line)), (128, 128, 128))
            self.assertEqual(shot.getpixel((x + 29, line)), (255, 255, 255))
            self.assertEqual(shot.getpixel((right - 3, line)), (128, 128, 128))
            self.assertEqual(shot.getpixel((right - 2, line)), (255, 255, 255))
            self.assertEqual(shot.getpixel((x + 60, line + 2)), (255, 255, 255), "no highlight on a separator")
            self.assertEqual(shot.getpixel((left + 5, line + 2)), face)
            # "&&x": an underlined "&" and a plain "x" (the underline is the
            # lowest row of ink and spans the "&" only).
            a_top, a_bottom = rows[0]
            under = a_bottom - 1
            dark = [px for px in range(x + 30, right) if sum(shot.getpixel((px, under))) < 300]
            glyphs = [px for px in range(x + 30, right)
                      if any(sum(shot.getpixel((px, yy))) < 300 for yy in range(a_top, a_bottom))]
            self.assertTrue(dark)
            self.assertLess(max(dark), max(glyphs) - 2, "the x is not underlined")
            # Check marks: dark red when enabled, grey when disabled.
            for band, colour in ((rows[2], (128, 0, 0)), (rows[4], (128, 128, 128))):
                mark = shot.crop((x + 29, band[0] - 4, x + 42, band[1] + 4))
                self.assertIn(colour, set(mark.getdata()))
            # The shortcut ends 8 pixels before the item's right edge (its ink
            # a pixel or so inside its extent).
            s_top, s_bottom = rows[3]
            ink_right = max(px for px in range(x + 30, right)
                            if any(sum(shot.getpixel((px, yy))) < 300 for yy in range(s_top, s_bottom)))
            self.assertIn(right - 8 - (ink_right + 1), (0, 1, 2))
        finally:
            proc.kill()
            proc.wait(timeout=30)
            time.sleep(0.5)

    @staticmethod
    def _ink_bands(shot, left, top, right, bottom):
        """Row bands holding ink (text, marks, the separator line)."""
        bands, start = [], None
        for yy in range(top, bottom):
            has_ink = any(sum(shot.getpixel((px, yy))) < 600 for px in range(left, right))
            if has_ink and start is None:
                start = yy
            elif not has_ink and start is not None:
                bands.append((start, yy))
                start = None
        if start is not None:
            bands.append((start, bottom))
        return bands


if __name__ == "__main__":
    unittest.main()
