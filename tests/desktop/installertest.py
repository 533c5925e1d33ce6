"""Support of the Installer's wine tests: a copy of the test prefix per
session with its own wine server, the wizard on the screen with clicks at
its controls, text matched against glyphs the probe draws, and the
archives' expected listings."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from PIL import Image, ImageChops, ImageGrab

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402

BIN = os.environ["TVQ_WIN_BIN_DIR"]
PACK = os.path.join(BIN, "installer-pack")
STUB = os.path.join(BIN, "stagestub.exe")
D_WIN = "C:\\Program Files\\TVQ Printers\\"
A_WIN = "C:\\ProgramData"
UNINSTALL_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TVQ Web Editor"
TEMP_NAMES = ["ServerStructure.zip", "HomeStructure.zip", "WWWStructure.zip", "Langs.zip", "Launcher.exe",
              "Uninstall.exe", "httpd_template.conf", "LngInstal.txt", "Lang.txt", "LangCH.txt", "LangDE.txt",
              "LangPL.txt", "LangRU.txt"]
# Page-control coordinates of the controls the tests click or look at.
NEXT = INSTALL = CANCEL = (355, 203)
LANG_LABELS = [(28, 119), (28, 143), (148, 119), (148, 143), (268, 119)]
RADIOS = [(8, 120), (8, 144), (128, 120), (128, 144), (248, 120)]
DEST_EDIT = (150, 124)
START_EDITOR = (345, 203)
UNINSTALL = (355, 123)
REMOVE_PROJECTS_LABEL = (60, 89)
# The bold label of the destination page: place, size, text, font height and weight.
DESTINATION_LABEL = ((8, 90), 250, 20, "Destination directory:", -13, 700)
FINISH_LABEL = ((8, 8), 400, 24, "Installation complete", -16, 700)


def archives():
    """(archive, root) in unpacking order: entries go under D\\TVQ-Editor\\ or A\\."""
    return [("ServerStructure.zip", "D"), ("WWWStructure.zip", "D"), ("Langs.zip", "D"), ("HomeStructure.zip", "A")]


def entries():
    out = []
    for name, root in archives():
        with zipfile.ZipFile(os.path.join(PACK, name)) as z:
            out += [(root, i.filename, None if i.is_dir() else z.read(i)) for i in z.infolist()]
    return out


def expected_list(d, a):
    lines = [d + "\\TVQ Printers", d + "\\TVQ-Editor", d + "\\TVQ-Editor\\bin"]
    lines += [(d + "\\TVQ-Editor\\" if root == "D" else a + "\\") + name for root, name, _ in entries()]
    lines += [a + t for t in ("\\TVQ\\Editor\\log", "\\TVQ\\Editor\\log\\editor.log", "\\TVQ\\Editor\\tmp",
                              "\\TVQ\\Editor\\tmp\\editor", "\\TVQ\\Editor\\tmp\\editor\\editor.msg",
                              "\\TVQ\\Editor\\tmp\\editor\\tmp")]
    lines += [d + "\\TVQ-Editor\\bin\\Launcher.exe", d + "\\TVQ-Editor\\www\\InstallerLangConfig",
              d + "\\TVQ-Editor\\InstalledFiles.txt"]
    return lines


def ink(image, threshold=128):
    """The dark pixels of a picture, cropped to their box (None without ink)."""
    mask = image.convert("L").point(lambda v: 255 if v < threshold else 0)
    box = mask.getbbox()
    return None if box is None else mask.crop(box)


def same_ink(a, b):
    return a is not None and b is not None and a.size == b.size and ImageChops.difference(a, b).getbbox() is None


def hexform(text):
    return "FEFF" + "".join("%04X" % ord(c) for c in text)


class Session:
    """A copy of the test prefix with its own wine server, a scratch folder
    and the stand-ins' start log."""

    def __init__(self, start_server=True, env=None):
        self.dir = tempfile.mkdtemp(prefix="tvq_inst_")
        shared = winetest.wine_env()["WINEPREFIX"]
        self.prefix = os.path.join(self.dir, "prefix")
        subprocess.run(["cp", "-a", shared, self.prefix], check=True)
        self.c = os.path.join(self.prefix, "drive_c")
        users = os.path.join(self.c, "users")
        self.user = [u for u in os.listdir(users) if u != "Public"][0]
        # The desktop folder links to the shared home: give this copy its own.
        desktop = os.path.join(users, self.user, "Desktop")
        if os.path.islink(desktop):
            os.unlink(desktop)
        os.makedirs(desktop, exist_ok=True)
        self.desktop = desktop
        self.stub_log = os.path.join(self.dir, "starts.log")
        self.env = winetest.wine_env({"WINEPREFIX": self.prefix, "TVQ_STUB_LOG": winetest.to_windows(self.stub_log),
                                      **(env or {})})
        self.immutable = []
        if start_server:
            self.start_server()

    def start_server(self):
        """The copy's wine server and services, started apart from any
        output pipe of the test."""
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.Popen(["wineserver", "-p"], env=self.env, start_new_session=True, **quiet).wait(timeout=60)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, start_new_session=True, timeout=120, **quiet)

    def unix(self, windows_path):
        """The file of a C: path of this prefix."""
        assert windows_path[:3].upper() == "C:\\"
        return os.path.join(self.c, *[p for p in windows_path[3:].replace("/", "\\").split("\\") if p])

    @property
    def temp(self):
        return os.path.join(self.c, "users", self.user, "Temp")

    def wine(self, *args, timeout=60):
        """Runs a program to its end; its output goes through files, which a
        helper that wine starts on the way cannot hold open."""
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            r = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                               timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(r.args, r.returncode, out.read(), err.read())

    def starts(self):
        if not os.path.exists(self.stub_log):
            return []
        with open(self.stub_log, encoding="latin-1") as f:
            return [line.split("|")[0] for line in f.read().splitlines()]

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=60)
        for path in self.immutable:
            subprocess.run(["chattr", "-i", path], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


class Wizard:
    """The Installer (or its test build with seams) on the screen."""

    def __init__(self, session, program=None, *args, cwd=None):
        self.s = session
        self.glyphs = {}
        program = program or winetest.bin_path("Installer.exe")
        self.proc = subprocess.Popen(["wine", program, *args], env=session.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
        r = session.wine(winetest.bin_path("probe.exe"), "winrect", "TMainForm", timeout=90)
        self.origin = tuple(int(v) for v in r.stdout.split()[4:6])
        time.sleep(1.0)

    def at(self, page_xy):
        return self.origin[0] + 200 + page_xy[0], self.origin[1] + 70 + page_xy[1]

    def click(self, page_xy, pause=1.0):
        x, y = self.at(page_xy)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=self.s.env, check=True,
                       timeout=30)
        time.sleep(pause)

    def type_destination(self, text):
        self.click(DEST_EDIT, pause=0.3)
        for keys in (["key", "End"], ["key", "shift+Home"], ["key", "BackSpace"], ["type", "--delay", "30", text]):
            subprocess.run(["xdotool", *keys], env=self.s.env, check=True, timeout=30)
        time.sleep(0.5)

    def grab(self):
        previous = None
        deadline = time.time() + 15
        while True:
            time.sleep(0.4)
            shot = ImageGrab.grab(xdisplay=self.s.env["DISPLAY"]).convert("RGB")
            if previous is not None and ImageChops.difference(shot, previous).getbbox() is None or \
                    time.time() > deadline:
                return shot
            previous = shot

    def crop(self, shot, page_xy, w, h):
        x, y = self.at(page_xy)
        return shot.crop((x, y, x + w, y + h))

    def rendered(self, text, height, weight=400):
        key = (text, height, weight)
        if key not in self.glyphs:
            out = os.path.join(self.s.dir, "render.bmp")
            self.s.wine(winetest.bin_path("probe.exe"), "render", "Arial", str(height), str(weight), hexform(text),
                        winetest.to_windows(out))
            with Image.open(out) as image:
                self.glyphs[key] = ink(image.convert("RGB"))
        return self.glyphs[key]

    def shows(self, shot, page_xy, w, h, text, height=-13, weight=400):
        return same_ink(ink(self.crop(shot, page_xy, w, h)), self.rendered(text, height, weight))

    def wait_shows(self, page_xy, w, h, text, height=-13, weight=400, timeout=60):
        """Whether the text comes up there (a page change) within the time."""
        self.rendered(text, height, weight)
        return wait_for(lambda: self.shows(ImageGrab.grab(xdisplay=self.s.env["DISPLAY"]).convert("RGB"), page_xy,
                                           w, h, text, height, weight), timeout)

    def next_to_destination(self, label=DESTINATION_LABEL):
        """Next step on the language page, until the destination page shows."""
        self.click(NEXT, pause=0)
        assert self.wait_shows(*label), "the destination page"

    def message_box(self, title="Error"):
        r = self.s.wine(winetest.bin_path("probe.exe"), "msgbox", title, timeout=90)
        return r.stdout.strip() if r.returncode == 0 else None

    def wait_exit(self, timeout=30):
        try:
            self.proc.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=30)
        time.sleep(0.5)


def wait_for(predicate, timeout=120):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.3)
    return False


def files_below(*folders):
    out = {}
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(folder):
            for name in dirnames + filenames:
                path = os.path.join(dirpath, name)
                out[path] = None if os.path.isdir(path) else os.path.getsize(path)
    return out


class WizardRuns(unittest.TestCase):
    """Tests that run the wizard several times on one session."""

    def setUp(self):
        self.s = Session()

    def tearDown(self):
        self.s.close()

    def run_wizard(self, steps):
        w = Wizard(self.s)
        try:
            steps(w)
        finally:
            w.close()

    def to_uninstall_page(self, w):
        """Next step on the language page, with a record present."""
        w.click(NEXT, pause=0)
        self.assertTrue(w.wait_shows((28, 79), 250, 20, "Remove all projects"), "the uninstall page")


def install(session, wizard):
    """Next on the language page, Install on the destination page, until
    the record is written and the finish page shows."""
    wizard.next_to_destination()
    wizard.click(INSTALL)
    record = session.unix(A_WIN + "\\TVQ\\Editor\\installationConfig.txt")
    assert wait_for(lambda: os.path.exists(record)), "no installation record"
    assert wizard.wait_shows(*FINISH_LABEL, timeout=120), "the finish page"


def read(path):
    with open(path, "rb") as f:
        return f.read()


# Paths the installation writes that its list does not name, below D.
UNLISTED = ["TVQ-Editor\\bin\\Uninstall.exe", "TVQ-Editor\\server\\conf\\httpd.conf",
            "TVQ-Editor\\InstalledFiles.tmp"]


def deepest_below_d():
    """The length of the longest path an installation writes below D (after
    D's own backslash): the uninstall's calls stop at 259 characters."""
    suffixes = ["TVQ-Editor\\" + name.rstrip("/").replace("/", "\\") for name, root in
                [(n, r) for r, n, _ in entries()] if root == "D"]
    suffixes += UNLISTED + ["TVQ-Editor\\www\\InstallerLangConfig", "TVQ-Editor\\InstalledFiles.txt",
                            "TVQ-Editor\\bin\\Launcher.exe"]
    return max(len(s) for s in suffixes)


LINUX_HEAD = ("".join("LoadModule %s_module /usr/lib/apache2/modules/mod_%s.so\n" % (m, m) for m in
                      ("mpm_event", "authz_core", "access_compat", "alias", "cgid", "mime", "dir", "env")) +
              "ServerName localhost\nTypesConfig /etc/mime.types\nPassEnv TEMP\nPassEnv ALLUSERSPROFILE\n")
QUOTED = re.compile(r'"([A-Za-z]:[^"]*)"')


def apache_check(session, d):
    """Debian's apache2 -t on the lines the Installer appended to the
    httpd.conf under D, each drive path mapped to its file in the prefix,
    after a Linux head in place of the Windows template."""
    with open(session.unix(d + "TVQ-Editor\\server\\conf\\httpd.conf"), "rb") as f:
        conf = f.read().decode("utf-8")
    appended = conf[conf.index("\r\nListen "):].split("\r\n")[1:]

    def mapped(m):
        path = m.group(1)
        unix = session.unix(path[0].upper() + path[1:])
        return '"' + unix + ("/" if path.endswith(("/", "\\")) else "") + '"'
    lines = [QUOTED.sub(mapped, line) for line in appended]
    lines = ["Listen 127.0.0.1:1" if line.startswith("Listen ") else line for line in lines]
    # The log folder is the manager's to make; the check opens it.
    os.makedirs(session.unix(A_WIN + "\\TVQ\\Editor\\tmp"), exist_ok=True)
    run = os.path.join(session.dir, "apache")
    os.makedirs(run, exist_ok=True)
    path = os.path.join(run, "httpd.conf")
    with open(path, "w", encoding="utf-8") as f:
        f.write(LINUX_HEAD + "DefaultRuntimeDir %s\nScriptSock %s/cgisock\n" % (run, run) + "\n".join(lines) + "\n")
    r = subprocess.run(["apache2", "-t", "-f", path], env=dict(os.environ, TEMP=run, ALLUSERSPROFILE=run),
                       capture_output=True, text=True, timeout=60)
    return r.returncode, r.stderr + r.stdout, lines
