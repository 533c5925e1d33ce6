"""Starts tvq-editor_manager in printer mode ("-p") on a temporary data root and
sysroot: a stand-in driver folder with its status page, the driver files and the
statistics folders. The status page is read and written with struct at the
driver's word offsets."""
import os
import shutil
import struct
import subprocess
import tempfile
import time

from tvqmanager import Manager, request  # noqa: F401

# Word offsets of the status page.
OFF = {
    "InkLevel": 12, "PrintError": 16, "CurrentBuffor": 20, "OperateTime": 24,
    "MadePrintouts": 28, "StopsDone": 32, "Status": 36, "PrinterStatus": 40, "PrintReady0": 48, "PrintReady1": 52,
    "DriverPid": 56,
    "DividerCount": 72, "DividerList": 76, "SpacerCount": 136, "SpacerList": 140,
}
PAGE_SIZE = 4096


class PrinterManager(Manager):
    """A printer-mode manager. `page` presets status-page words before the start
    (InkLevel 1 unless given); `control` False leaves the driver control file out."""

    def __init__(self, page=None, control=True, settings_file=True, args=(), setup=None,
                 driver_in_memory=False):
        super().__init__(args=("-p",) + tuple(args), setup=None)
        self.workdir = os.path.join(self.sysroot, "tmp", "tvq", "printer")
        self.socket_path = os.path.join(self.workdir, "socket_printer")
        self.log_path = os.path.join(self.root, "log", "printer.log")
        self.msg_path = os.path.join(self.workdir, "printer.msg")
        self.stdout_log = os.path.join(self.workdir, "stdout.log")
        self.stderr_log = os.path.join(self.workdir, "stderr.log")
        self.run_dir = os.path.join(self.sysroot, "tmp", "tvq", "run")
        self.node = os.path.join(self.sysroot, "dev", "tvq_phead0")
        self.page_path = os.path.join(self.node, "page")
        self.drv = os.path.join(self.sysroot, "sys", "devices", "tvq-printer")
        self.info_dir = os.path.join(self.sysroot, "media", "iflash2", "Info")
        self.backup_dir = os.path.join(self.sysroot, "media", "iflash1", "InfoBackUp")
        self.user_dir = os.path.join(self.sysroot, "home", "printer", "StorageDiskVar")
        self.memory = None
        if driver_in_memory:
            # The device node and the driver files in memory, as /dev and sysfs
            # are on the printer: writing a driver file never waits for the disk.
            self.memory = tempfile.mkdtemp(prefix="tvq-driver-", dir="/dev/shm")
            for folder in (self.node, self.drv):
                os.makedirs(os.path.dirname(folder), exist_ok=True)
                target = os.path.join(self.memory, os.path.basename(folder))
                os.makedirs(target)
                os.symlink(target, folder)
        else:
            os.makedirs(self.node)
            os.makedirs(self.drv)
        os.makedirs(self.user_dir)
        names = ["parameters", "settings"] if settings_file else ["parameters"]
        if control:
            names.append("control")
        for n in names:
            open(os.path.join(self.drv, n), "w").close()
        with open(self.page_path, "wb") as f:
            f.write(b"\0" * PAGE_SIZE)
        words = {"InkLevel": 1}
        words.update(page or {})
        for k, v in words.items():
            self.set_word(k, v)
        if setup:
            setup(self)

    def start(self, wait=True, env=None, wrap=None):
        """`wrap`, when given, makes the command line of the one it is given."""
        # A runaway real-time thread must not freeze the machine.
        self._console = open(self.console_path, "wb")
        argv = ["prlimit", "--rttime=5000000", os.path.join(self.bin, "tvq-editor_manager")] + self.args
        self.proc = subprocess.Popen(
            wrap(argv) if wrap else argv,
            cwd=self.bin, env=env or self.env(), stdout=self._console, stderr=subprocess.STDOUT,
        )
        if wait:
            self.wait_ready()
        return self

    def close(self):
        super().close()
        if self.memory:
            shutil.rmtree(self.memory, ignore_errors=True)

    def wait_ready(self, timeout=20.0):
        # The socket appears before the start-up ends; the first answer comes after it.
        super().wait_ready(timeout)
        self.exchange(request("CMD=35000"))

    # ---- status page
    def word(self, name, index=0, signed=False):
        with open(self.page_path, "rb") as f:
            f.seek(OFF[name] + 4 * index)
            return struct.unpack("<i" if signed else "<I", f.read(4))[0]

    def set_word(self, name, value, index=0):
        with open(self.page_path, "r+b") as f:
            f.seek(OFF[name] + 4 * index)
            f.write(struct.pack("<I", value & 0xFFFFFFFF))

    # ---- driver files
    def driver_file(self, name):
        return os.path.join(self.drv, name)

    def journal(self, name):
        """Every line written to a driver file, in order."""
        return self._read(self.driver_file(name) + ".journal").splitlines()

    def clear_journals(self):
        for n in ("control", "parameters", "settings"):
            p = self.driver_file(n) + ".journal"
            if os.path.exists(p):
                os.remove(p)

    def work_file(self, name):
        return os.path.join(self.workdir, name)

    def open_project(self, text, relative="projects/c.prj"):
        """Writes a project into the data root and opens it (11010): the answer."""
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return self.send("CMD=11010", f"ProjectPath={relative}")

    def copy_template(self, relative, name="Example label.prj"):
        dst = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy(os.path.join(self.root, "ProjectTemplates", name), dst)
        return dst


def process_state(pid):
    """The state letter of process pid ("R", "S", "T", "Z" ...); None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def wait_for(predicate, timeout=30.0, what="condition", every=0.01):
    """The predicate's first true value, checked every `every` seconds until `timeout`."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(every)
    raise AssertionError(f"timed out waiting for {what}")
