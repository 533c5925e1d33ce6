"""A manager's data root on a small tmpfs that a test fills to its last pages and
frees again (as root)."""
import os
import shutil
import subprocess

PAGE = 4096


def mount_refused():
    try:
        return subprocess.run(["mount", "--help"], capture_output=True).returncode != 0 or os.geteuid() != 0
    except OSError:
        return True


class SmallDataRoot:
    """A test case mixin: `small_data_root(m)` moves the data root of the manager `m`
    (not started yet) onto a tmpfs of `size`; bin/ (the programs) stays where it was,
    mounted into it. Unmounted at the test's end."""

    def small_data_root(self, m, size="4m"):
        root = m.root
        saved = root + ".disk"
        os.rename(root, saved)
        os.mkdir(root)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=2770", "tmpfs", root], check=True)
        self.addCleanup(subprocess.run, ["umount", root], check=True)
        for name in os.listdir(saved):
            source, target = os.path.join(saved, name), os.path.join(root, name)
            if name == "bin":
                os.mkdir(target)
                subprocess.run(["mount", "--bind", source, target], check=True)
                self.addCleanup(subprocess.run, ["umount", target], check=True)
            elif os.path.isdir(source):
                shutil.copytree(source, target, symlinks=True)
            else:
                shutil.copy2(source, target)
        self.disk_root = root
        self.filler = os.path.join(root, "filler")

    def free_pages(self):
        st = os.statvfs(self.disk_root)
        return st.f_bavail * st.f_frsize // PAGE

    def fill(self, pages):
        """Grows the filler file until `pages` pages are left free."""
        with open(self.filler, "ab") as f:
            while self.free_pages() > pages:
                try:
                    f.write(b"\0" * ((self.free_pages() - pages) * PAGE))
                    f.flush()
                except OSError:
                    break

    def free(self):
        if os.path.exists(self.filler):
            os.remove(self.filler)
