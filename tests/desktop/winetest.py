"""Support of the desktop tests: the environment of the shared wine prefix
(prepared by wine-fixture.sh) and running Windows programs in it."""
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time


def wine_env(extra=None):
    state = os.environ["TVQ_WINE_STATE"]
    env = dict(os.environ)
    with open(os.path.join(state, "env"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("export "):
                key, _, value = line[len("export "):].partition("=")
                env[key] = value.strip("'")
    if extra:
        env.update(extra)
    return env


def bin_path(name):
    return os.path.join(os.environ["TVQ_WIN_BIN_DIR"], name)


def to_windows(path):
    """The wine path of a Linux path (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(args, timeout=60, env_extra=None):
    return subprocess.run(["wine"] + args, env=wine_env(env_extra), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)


class ScratchDir:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="tvq_desk_")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def settled_screen(env, timeout=15):
    """The screen once painting has settled: two grabs in a row agree."""
    from PIL import ImageChops, ImageGrab
    previous = None
    deadline = time.time() + timeout
    while True:
        time.sleep(0.4)
        shot = ImageGrab.grab(xdisplay=env["DISPLAY"]).convert("RGB")
        if previous is not None and ImageChops.difference(shot, previous).getbbox() is None:
            return shot
        if time.time() > deadline:
            return shot
        previous = shot


class DemoProgram:
    """A test program that reports "name x y w h" lines (and others) before
    "ready": its rectangles, its other report lines and its later output."""

    def __init__(self, exe, *args, env_extra=None):
        self.env = wine_env(env_extra)
        self.proc = subprocess.Popen(["wine", bin_path(exe), *map(str, args)], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.rects = {}
        self.report = []
        while True:
            line = self.lines.get(timeout=60)
            if line == "ready":
                break
            self.report.append(line)
            name, *values = line.split()
            if all(v.lstrip("-").isdigit() for v in values):
                self.rects[name] = [int(v) for v in values]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def grab(self):
        return settled_screen(self.env)

    def crop(self, image, name):
        x, y, w, h = self.rects[name][:4]
        return image.crop((x, y, x + w, y + h))

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, timeout=30)

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        # The next program opens at the same place: wait until this window is gone.
        time.sleep(0.5)
