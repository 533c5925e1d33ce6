"""The print line never waits on another process. While the web editor's
manager holds a project's print hold and store lock (its reset's store write
held up in fsync), the printing manager answers every command at once: those
that need the hold or the lock answer their error (E11053), the line prints on.
A line held by counts that cannot be stored says why (E11054), again while it
holds, and the log says it once per episode."""
import fcntl
import glob
import os
import subprocess
import threading
import unittest

from objectfiles import edit_field
from printermanager import PrinterManager, wait_for
from test_printer_cycle import END, Simulator, printout_files
from test_printer_power_cuts import RESERVE
from test_printer_store_home import ERROR, Filler, StoreCase, mount_refused
from test_printer_store_shared import COUNTER, ONE_FIELD, TWO_COUNTERS, TWO_FIELDS, EditorBeside, label

# How long the editor's store write is held up: far longer than any answer may take.
FSYNC_DELAY_S = 15


def store_text(*ids):
    return ('<?xml version="1.0"?>\n<VF_Stored>' + "".join(f'<{i} S1="1" S2="0" S3="0"/>' for i in ids)
            + "</VF_Stored>\n")


def flock_holders(path):
    """Pids holding a flock on the file at path, from /proc/locks."""
    try:
        inode = str(os.stat(path).st_ino)
    except FileNotFoundError:
        return set()
    with open("/proc/locks") as f:
        rows = [line.split() for line in f]
    # "1: FLOCK  ADVISORY  WRITE 1234 00:2f:5678 0 EOF"
    return {int(r[4]) for r in rows if len(r) > 5 and r[1] == "FLOCK" and r[5].rsplit(":", 1)[-1] == inode}


class DelayedFsync:
    """strace attached to a process: its next fsync waits FSYNC_DELAY_S seconds
    before it runs. Ended (detached) by close."""

    def __init__(self, pid):
        self.pid = pid
        self.proc = subprocess.Popen(
            ["strace", "-qq", "-f", "-o", "/dev/null", "-p", str(pid), "-e", "trace=fsync",
             "-e", f"inject=fsync:delay_enter={FSYNC_DELAY_S * 1000000}:when=1"])
        wait_for(lambda: self.tracer() == self.proc.pid, timeout=20, what="strace attached")

    def tracer(self):
        with open(f"/proc/{self.pid}/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("TracerPid:"))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(30)


class EditorResetHoldsTheStore(unittest.TestCase):
    """Project "sh" (two counters) shared by an editor-mode and a printer-mode
    manager; project "b" (one counter) for the printer alone."""

    def setUp(self):
        self.p = PrinterManager(driver_in_memory=True)
        self.addCleanup(self.p.close)
        stores = os.path.join(self.p.root, "StorageDiskVar", "projects")
        os.makedirs(stores, exist_ok=True)
        for name, text, ids in (("sh", TWO_COUNTERS, ("VFc0", "VFc1")),
                                ("b", label(COUNTER.format(i=0, x=0)), ("VFc0",))):
            with open(os.path.join(self.p.root, "projects", f"{name}.prj"), "w") as f:
                f.write(text)
            with open(os.path.join(stores, f"{name}.sav"), "w") as f:
                f.write(store_text(*ids))
        self.e = EditorBeside(self.p)
        self.addCleanup(self.e.close)
        self.p.start()
        self.e.start()
        self.sim = Simulator(self.p, "--interval-ms", "10", "--stay")
        self.addCleanup(self.sim.finish)
        self.addCleanup(self.sim.proc.terminate)

    def ok(self, m, *lines):
        self.assertEqual(m.send(*lines), END, lines)

    def hold_file(self):
        found = glob.glob(os.path.join(self.p.root, "tmp", "locks", "*sh.sav.print.lock"))
        return found[0] if found else ""

    def held(self):
        """The editor holds the print hold of "sh"."""
        return self.e.proc.pid in flock_holders(self.hold_file())

    def posted(self, code):
        return [m.get("Text", "") for m in self.p.messages() if m.get("ID") == code]

    def editor_reset_held(self, start):
        """The editor resets VFc0 of "sh" to `start` with its store write held
        up: returns (thread, answers) once the editor holds the print hold."""
        self.ok(self.e, "CMD=1200", "ObjectID=0", "Ctrl=0")
        edit_field(os.path.join(self.e.workdir, "Object.tmp"), StartVal_1=start)
        strace = DelayedFsync(self.e.proc.pid)
        self.addCleanup(strace.close)
        answers = []
        thread = threading.Thread(
            target=lambda: answers.append(self.e.exchange(b"CMD=1505\nObjectID=0\n" + END, timeout=FSYNC_DELAY_S * 4)))
        thread.start()
        self.addCleanup(thread.join)
        wait_for(self.held, timeout=20, what="the editor holding the print hold")
        return thread, answers, strace

    def probes(self):
        for _ in range(5):
            self.assertTrue(self.p.exchange(b"CMD=35000\n" + END, timeout=FSYNC_DELAY_S * 4).endswith(END))

    def test_printer_commands_answer_while_the_editor_holds_the_store(self):
        """While printing "b": 11020 under the name "sh" answers Status=Error with
        E11053, 35000 probes answer, and 100 more labels print, all while the
        editor still holds the hold; the line never found a buffer not ready on
        time and printed every number once. With "sh" open and stopped: 10000
        answers Status=Error with E11053 while the editor holds it, and once the
        editor is done the start prints from the editor's reset value."""
        self.ok(self.p, "CMD=11010", "ProjectPath=projects/b.prj")
        self.ok(self.e, "CMD=1010", "ProjectPath=projects/sh", "Param1=www", "Param2=1000")
        self.ok(self.p, "CMD=10000")
        wait_for(lambda: self.sim.printouts() >= 50, what="50 printouts")

        thread, answers, strace = self.editor_reset_held(5000)
        self.assertEqual(self.p.send("CMD=11020", "ProjectPath=projects/sh.prj"), ERROR)
        self.assertTrue(any("projects/sh.prj" in t for t in self.posted("E11053")), self.p.messages())
        self.probes()
        printed = self.sim.printouts()
        wait_for(lambda: self.sim.printouts() >= printed + 100, timeout=FSYNC_DELAY_S, what="100 more printouts")
        self.assertTrue(self.held(), "the answers and printouts came only after the editor let go")
        thread.join()
        strace.close()
        self.assertEqual(answers, [END])
        self.ok(self.p, "CMD=10002")
        run_b = len(printout_files(self.sim.out))
        values = [v for (v,) in ONE_FIELD.read(printout_files(self.sim.out), [1])]
        self.assertEqual(values, list(range(1, run_b + 1)))

        # "sh" open in the printer, stopped: the start needs the hold.
        self.ok(self.p, "CMD=11010", "ProjectPath=projects/sh.prj")
        thread, answers, strace = self.editor_reset_held(7000)
        refused = len(self.posted("E11053"))
        self.assertEqual(self.p.send("CMD=10000"), ERROR)
        self.assertEqual(len(self.posted("E11053")), refused + 1)
        self.probes()
        self.assertTrue(self.held(), "the start was answered only after the editor let go")
        self.assertEqual(self.sim.printouts(), run_b)
        thread.join()
        strace.close()
        self.assertEqual(answers, [END])
        self.ok(self.p, "CMD=10000")
        wait_for(lambda: self.sim.printouts() >= run_b + 20, what="printouts of sh")
        self.ok(self.p, "CMD=10002")
        rows = TWO_FIELDS.read(printout_files(self.sim.out)[run_b:], [7000, 1], starts=[7000])
        self.assertEqual(rows[0], (7000, 1))
        self.assertEqual([r[0] for r in rows], list(range(7000, 7000 + len(rows))))

        self.sim.proc.terminate()
        counts = self.sim.finish()
        # A line held behind the editor misses every trigger of the hold (hundreds);
        # a loaded machine may make the head find a few buffers not ready.
        print(f"head: {counts}")
        self.assertLessEqual(int(counts["not_ready_on_time"]), 10, counts)
        self.assertFalse(self.posted("E11054"), self.p.messages())


class RenewalMeetsABusyStoreLock(StoreCase):
    def test_the_line_prints_on_while_another_process_holds_the_store_lock(self):
        """Another process holds the store's write lock from before the point
        where the reservation is renewed until past it: the line prints on
        within its reservation, commands answer, the store is not written
        meanwhile and nothing is posted; once the lock is free the renewal is
        stored and the line prints past the first reservation."""
        self.put_project("renew", stored=1)
        self.m.start()
        self.open("renew")
        sim = self.head()
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(RESERVE // 4)
        reserved = self.stored("renew")
        locks = glob.glob(os.path.join(self.m.root, "tmp", "locks", "*renew.sav.lock"))
        self.assertEqual(len(locks), 1, locks)
        fd = os.open(locks[0], os.O_RDWR | os.O_CLOEXEC)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            self.wait_printouts(RESERVE * 3 // 4)
            self.assertTrue(self.m.exchange(b"CMD=35000\n" + END).endswith(END))
            self.assertEqual(self.stored("renew"), reserved, "the store was written under another's lock")
            self.assertIn("Another process holds the variable-field store", self.m.log())
        finally:
            os.close(fd)
        wait_for(lambda: self.stored("renew") > reserved, what="the renewal stored")
        self.wait_printouts(RESERVE + 100)
        self.assertEqual(self.send("CMD=10002"), END)
        self.assertEqual([x["ID"] for x in self.m.messages() if x["ID"] in ("E11053", "E11054", "E11051")], [])
        values = self.printed(sim.out, 1)
        self.assertEqual(values, list(range(1, len(values) + 1)))
        self.assertEqual(self.stored("renew"), values[-1] + 1)


@unittest.skipIf(mount_refused(), "needs root to mount a tmpfs")
class HeldByAFullStoreDisk(StoreCase):
    HOLD = "(E11054)"

    def held_posts(self):
        return self.posted("E11054")

    def hold_episode(self, disk, made):
        """Fills the disk, lets the line print up to its reservation and hold:
        E11054 naming the project and the cause; the operator's messages
        cleared, it is posted again while the line holds."""
        self.assertEqual(self.send("CMD=13100", "UID=0"), END)
        disk.fill()
        wait_for(lambda: self.held_posts(), timeout=60, what="E11054 posted")
        texts = self.held_posts()
        self.assertIn("projects/h.prj", texts[0])
        self.assertIn("cannot be written", texts[0])
        self.assertGreaterEqual(self.m.word("MadePrintouts"), made + RESERVE // 2)
        held_at = self.m.word("MadePrintouts")
        self.assertEqual(self.send("CMD=13100", "UID=0"), END)
        self.assertEqual(self.held_posts(), [])
        wait_for(lambda: self.held_posts(), timeout=15, what="E11054 posted again", every=0.1)
        self.assertEqual(self.m.word("MadePrintouts"), held_at, "printed while held")

    def test_a_held_line_says_why_again_and_logs_once_per_episode(self):
        self.put_project("h", stored=1)
        disk = Filler(self, os.path.join(self.m.root, "StorageDiskVar"))
        self.m.start()
        self.open("h")
        sim = self.head()
        self.assertEqual(self.send("CMD=10000"), END)
        self.wait_printouts(10)
        self.hold_episode(disk, 10)
        self.assertEqual(self.m.log().count(self.HOLD), 1)
        # Room again: the line prints on; the next hold is a new episode.
        made = self.m.word("MadePrintouts")
        disk.empty()
        self.wait_printouts(made + 10)
        self.assertIn("no longer held by its store", self.m.log())
        self.hold_episode(disk, made + 10)
        self.assertEqual(self.m.log().count(self.HOLD), 2)
        disk.empty()
        self.wait_printouts(self.m.word("MadePrintouts") + 10)
        self.assertEqual(self.send("CMD=10002"), END)
        values = self.printed(sim.out, 1)
        self.assertEqual(values, list(range(1, len(values) + 1)))


if __name__ == "__main__":
    unittest.main()
