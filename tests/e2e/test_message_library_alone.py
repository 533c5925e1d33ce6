"""The message library used through create_object, Add and destroy_object alone, as
any program that loads "Notix.dll" by its path would (notix_post with no data
root): the message reaches the file whether or not the file lies in a data root.
Outside one, its lock lies beside the file; inside one, it is the data root's lock
of that file, the one the gateway and the manager take. Processes that post to one
file at once, each this way or the manager's way, all land."""
import fcntl
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from test_printer_message_lock import LockHolder
from tvqgateway import BIN_DIR
from tvqmanager import Manager

NOTIX = os.path.join(BIN_DIR, "Notix.dll")
NOTIX_POST = os.path.join(BIN_DIR, "notix_post")
E1100, W1111 = 5, 6  # message codes as the manager posts them
ROUNDS = 4
POSTS = 60


def post_args(path, code=E1100, obj=None, count=None, root=""):
    """notix_post's arguments: the library by its path; no data root unless given."""
    args = [NOTIX_POST, NOTIX, root, path, str(code)]
    if obj is not None:
        args.append(str(obj))
    if count is not None:
        args.append(str(count))
    return args


def messages(path):
    return [m.attrib for m in ET.parse(path).getroot() if m.tag == "Msg"]


class BesideLock:
    """Holds the lock file beside a message file, as another poster does."""

    def __init__(self, path):
        self.fd = os.open(path + ".lock", os.O_RDWR | os.O_CREAT, 0o660)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        os.close(self.fd)


class MessageLibraryAlone(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tvq-notix-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def post(self, path, code=E1100, obj=None):
        out = subprocess.run(post_args(path, code, obj), capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return int(out.stdout)

    def data_root(self):
        """A data root (not started) with its printer work folder reached through the
        root's "tmp/printer" link, as on the device."""
        m = Manager()
        self.addCleanup(m.close)
        work = os.path.join(m.sysroot, "tmp", "tvq", "printer")
        os.makedirs(work)
        os.makedirs(os.path.join(m.root, "tmp", "editor"), exist_ok=True)
        os.symlink(work, os.path.join(m.root, "tmp", "printer"))
        return m, work

    def test_a_post_alone_writes_the_file(self):
        folder = os.path.join(self.tmp, "messages")
        os.makedirs(folder)
        path = os.path.join(folder, "editor.msg")
        self.assertEqual(self.post(path), 1)
        self.assertEqual(self.post(path, W1111, 3), 2)
        got = messages(path)
        self.assertEqual([(m["ID"], m["UID"], m.get("ObjectID")) for m in got],
                         [("E1100", "1", None), ("W1111", "2", "3")])
        self.assertTrue(all(m["Text"] for m in got))
        # The lock file went with the lock: the folder holds the file alone.
        self.assertEqual(os.listdir(folder), ["editor.msg"])

    def test_a_post_that_cannot_be_written_says_so(self):
        path = os.path.join(self.tmp, "missing", "editor.msg")
        out = subprocess.run(post_args(path), capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 1)
        self.assertEqual(out.stdout.strip(), "-1")
        self.assertIn(path + ": its lock cannot be taken", out.stderr)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_each_place_takes_the_lock_other_posters_take(self):
        """A post waits while the lock of its file is held: beside the file outside a
        data root, the data root's (held as the gateway holds it) inside one, also
        through the printer folder's link; it lands once the lock is let go."""
        m, work = self.data_root()
        plain = os.path.join(self.tmp, "editor.msg")
        # A folder named like the layout's, but not the data root's file.
        other = os.path.join(m.root, "tmp", "editor", "other.msg")
        # The editor's folder reached through a link of another name.
        linked = os.path.join(self.tmp, "linked-editor")
        os.symlink(os.path.join(m.root, "tmp", "editor"), linked)
        cases = [
            ("outside a data root", plain, lambda: BesideLock(plain)),
            ("another file name", other, lambda: BesideLock(other)),
            ("editor.msg of a data root", os.path.join(m.root, "tmp", "editor", "editor.msg"),
             lambda: LockHolder(m, os.path.join(m.root, "tmp", "editor", "editor.msg"))),
            ("editor.msg through a link to its folder", os.path.join(linked, "editor.msg"),
             lambda: LockHolder(m, os.path.join(m.root, "tmp", "editor", "editor.msg"))),
            ("printer.msg through the link", os.path.join(m.root, "tmp", "printer", "printer.msg"),
             lambda: LockHolder(m, os.path.join(m.root, "tmp", "printer", "printer.msg"))),
            ("printer.msg held by its own path", os.path.join(m.root, "tmp", "printer", "printer.msg"),
             lambda: LockHolder(m, os.path.join(work, "printer.msg"))),
        ]
        for name, path, hold in cases:
            with self.subTest(name):
                if os.path.exists(path):
                    os.remove(path)
                holder = hold()
                proc = subprocess.Popen(post_args(path), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
                try:
                    with self.assertRaises(subprocess.TimeoutExpired):
                        proc.wait(1.0)
                    self.assertFalse(os.path.exists(path))
                finally:
                    holder.release()
                out, err = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, out.strip()), (0, "1"), err)
                self.assertEqual([x["ID"] for x in messages(path)], ["E1100"])
        self.assertFalse(os.path.exists(os.path.join(m.root, "tmp", "editor", "editor.msg.lock")))
        self.assertFalse(os.path.exists(os.path.join(work, "printer.msg.lock")))

    def race(self, posters):
        """Starts the posters (path, data root, object) at once in the order given,
        POSTS posts each, all to one file; every message lands once, with a UID of
        its own."""
        path = posters[0][0]
        old = messages(path) if os.path.exists(path) else []
        procs = [subprocess.Popen(post_args(p, W1111, obj, POSTS, root), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True) for p, root, obj in posters]
        for proc in procs:
            out, err = proc.communicate(timeout=300)
            self.assertEqual(proc.returncode, 0, err)
        got = messages(path)
        self.assertEqual(len(got), len(old) + POSTS * len(posters))
        for _, _, obj in posters:
            count = sum(1 for x in old if x.get("ObjectID") == str(obj))
            self.assertEqual(sum(1 for x in got if x.get("ObjectID") == str(obj)), count + POSTS)
        self.assertEqual(len({x["UID"] for x in got}), len(got))

    def test_processes_posting_at_once_all_land(self):
        m, work = self.data_root()
        plain = os.path.join(self.tmp, "editor.msg")
        editor = os.path.join(m.root, "tmp", "editor", "editor.msg")
        for round in range(ROUNDS):
            with self.subTest(round=round):
                for p in (plain, editor, os.path.join(work, "printer.msg")):
                    if os.path.exists(p) and round % 2 == 0:
                        os.remove(p)  # odd rounds add to the file of the round before
                alone = [(plain, "", 1), (plain, "", 2), (plain, "", 3)]
                self.race(alone[round % 3:] + alone[:round % 3])
                # Alone and the manager's way (the data root given) on one file; the
                # printer's file also by its two paths.
                mixed = [(editor, "", 1), (editor, m.root, 2), (editor, "", 3)]
                self.race(mixed if round % 2 else mixed[::-1])
                printer = [(os.path.join(m.root, "tmp", "printer", "printer.msg"), "", 1),
                           (os.path.join(work, "printer.msg"), m.root, 2)]
                self.race(printer if round % 2 else printer[::-1])
        self.assertEqual(os.listdir(self.tmp), ["editor.msg"])
        self.assertEqual([n for n in os.listdir(os.path.join(m.root, "tmp", "locks")) if "msg" in n], [])
        self.assertEqual(sorted(os.listdir(os.path.join(m.root, "tmp", "editor"))), ["editor.msg"])


if __name__ == "__main__":
    unittest.main()
