"""Support of the desktop tests: the environment of the shared wine prefix
(prepared by wine-fixture.sh) and running Windows programs in it."""
import os
import shutil
import subprocess
import tempfile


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
