"""The users and groups files under a gateway killed at every step of a change:
20403, 20404 and 20405 (and the commands that rewrite Users.xml) run under
strace, killed at the Nth call of each write call, N rising until the command
ends. After each kill the next gateway command finds both files parsing and
holding, together, what they held before the command or what it makes; no user
gains a level; a group made again with a deleted group's id has no members; and
no temporary file, copy of Users.xml or record of the change is left anywhere in
the data root."""
import os
import re
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from crashpoints import KILLED, TEMPORARY, WRITE_CALLS, killer_argv, sweep
from gatewayfixtures import put, set_lock
from loginfixtures import PASSWORD, hashed, run_as
from tvqgateway import GATEWAY, answer_json, cgi
from tvqmanager import Manager

# top is the strongest; admin is in gA and gW, so deleting gA leaves it at gW's level.
GROUPS = {"gT": 0, "gA": 1, "gW": 2}
USERS = {"top": ("1", ["gT"]), "admin": ("3", ["gA", "gW"]), "weak": ("5", ["gW"])}
USERS_TEXT = ('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers>\n' + "".join(
    f'  <User id="{uid}" login="{login}" image="nobody.png" passwd="{hashed(groups[0])}">'
    + "".join(f'<Group id="{g}"/>' for g in groups) + "</User>\n"
    for login, (uid, groups) in USERS.items()) + "</TVQ_EditorUsers>\n")
GROUPS_TEXT = ('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorGroups>\n' + "".join(
    f'  <Group id="{gid}" image="nobody.png" name="Name {gid}" priority="{p}"/>\n'
    for gid, p in GROUPS.items()) + "</TVQ_EditorGroups>\n")
HASHES = {hashed(groups[0]) for _, groups in USERS.values()}

ADD_GROUP = "CMD=20403 id=gN mode=add name=New image="
EDIT_GROUP = "CMD=20404 id=gA mode=edit name=Renamed image="
DELETE_GROUP = "CMD=20405 groupID=gA"
REMAKE_GROUP = "CMD=20403 id=gA mode=add name=Again image="
# What a kill leaves of a whole-file write, or of the change's record.
LEFTOVER = re.compile(TEMPORARY.pattern + r"|\.intent$")


# The calls that put a file in place, flush a folder and remove a record.
TRACED = ("rename", "renameat", "renameat2", "fsync", "fdatasync", "unlink", "unlinkat")
CALL = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+= (-?\d+)")
FD_PATH = re.compile(r"^(?:\d+<(.*)>(?:\(deleted\))?|AT_FDCWD)$")


def traced_calls(trace):
    """The successful calls of a strace -y log in order: (call, paths), each path
    argument resolved against the folder descriptor before it."""
    calls = []
    with open(trace) as f:
        for line in f:
            m = CALL.match(line)
            if not m or m.group(3) != "0":
                continue
            name, args = m.group(1), [a.strip() for a in re.split(r",\s(?=(?:[^\"]*\"[^\"]*\")*[^\"]*$)", m.group(2))]
            paths, folder = [], None
            for a in args:
                fd = FD_PATH.match(a)
                if fd:
                    folder = fd.group(1)
                    if name in ("fsync", "fdatasync"):
                        paths.append(folder)
                elif a.startswith('"'):
                    text = a.strip('"')
                    paths.append(text if text.startswith("/") or folder is None else os.path.join(folder, text))
                    folder = None
            calls.append((name, paths))
    return calls


def check_flushed_before_record_goes(test, calls, files, what, every=True):
    """Each file's last rename into place (in `calls`) is followed by a flush of its
    folder before the record's removal; with `every`, each file's folder is
    flushed before it even where the file was not renamed here. True when the
    record was removed."""
    removed = [i for i, (name, paths) in enumerate(calls)
               if name.startswith("unlink") and paths and paths[-1].endswith(".intent")]
    if not removed:
        return False
    end = removed[-1]
    for path in files:
        folder = os.path.dirname(path)
        renamed = [i for i, (name, paths) in enumerate(calls[:end])
                   if name.startswith("rename") and len(paths) == 2 and os.path.realpath(paths[1]) == path]
        if not renamed and not every:
            continue
        start = renamed[-1] if renamed else -1
        flushed = [i for i, (name, paths) in enumerate(calls[start + 1:end], start + 1)
                   if name in ("fsync", "fdatasync") and os.path.realpath(paths[0]) == folder]
        test.assertTrue(flushed, f"{what}: {folder} is not flushed after {os.path.basename(path)} is put in "
                                 f"place (call {start}) and before the record goes (call {end}): {calls}")
    return True


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def levels(users_bytes, groups_bytes):
    """Each login's level: its groups' strongest priority (1000 with none)."""
    priorities = {g.get("id"): int(g.get("priority")) for g in ET.fromstring(groups_bytes).findall("Group")}
    return {u.get("login"): min([priorities[g.get("id")] for g in u.findall("Group") if g.get("id") in priorities],
                                default=1000)
            for u in ET.fromstring(users_bytes).findall("User")}


def members(users_bytes, group):
    return sorted(u.get("login") for u in ET.fromstring(users_bytes).findall("User")
                  if any(g.get("id") == group for g in u.findall("Group")))


class Root:
    """A data root of its own with the users above and top's login lock."""

    def __init__(self):
        self.m = Manager()  # a data root; the manager itself is not needed
        self.root = self.m.root
        self.users_file = os.path.join(self.root, "etc/var/Users.xml")
        self.groups_file = os.path.join(self.root, "etc/static/Groups.xml")

    def reset(self):
        put(self.users_file, USERS_TEXT)
        put(self.groups_file, GROUPS_TEXT)
        set_lock(self.root, "127.0.0.1\ntop\n0")

    def files(self):
        return read_bytes(self.users_file), read_bytes(self.groups_file)

    def run(self, body):
        return run_as(self.m, body, leaks=False)

    def env(self):
        return {"ALLUSERSPROFILE": self.m.profile, "TVQ_SYSROOT": self.m.sysroot, "REMOTE_ADDR": "127.0.0.1",
                "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}

    def run_traced(self, body, trace, prefix=()):
        """The command under strace (after `prefix`, a killer's), its renames,
        flushes and removals written to `trace` with the paths of descriptors."""
        argv = ["strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=" + ",".join(TRACED), "--", *prefix,
                GATEWAY]
        return cgi(body, env=self.env(), program=argv[0], args=argv[1:])

    def run_killed(self, body, call, n):
        """The command killed at the nth `call`: True when it was killed; when it
        ran to its end it must have answered OK."""
        argv = killer_argv(call, n)
        rc, out, err = cgi(body, env=self.env(), program=argv[0], args=argv[1:] + [GATEWAY])
        if rc == KILLED:
            return True
        assert rc == 0, (call, n, rc, err[-2000:])
        assert answer_json(out) == {"Status": "OK"}, (call, n, out)
        return False

    def leftovers(self):
        """What a killed write left anywhere in the data root: temporary files and
        records by name, and any other small file holding a user's password hash."""
        found = []
        for folder, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(folder, name)
                if LEFTOVER.search(name):
                    found.append(os.path.relpath(path, self.root))
                elif (path != self.users_file and os.path.isfile(path) and not os.path.islink(path)
                      and os.path.getsize(path) < 1 << 20):
                    data = read_bytes(path)
                    if any(h.encode() in data for h in HASHES):
                        found.append(os.path.relpath(path, self.root))
        return found

    def close(self):
        self.m.close()


class KilledUserFilesTest(unittest.TestCase):
    def check_after_kill(self, r, body, before, after, point):
        """The next gateway command settles what the kill left."""
        self.assertEqual(r.run("CMD=20408 userID=3")[0], ["Status", "OK"])
        now = r.files()
        self.assertIn(now, (before, after), f"{body} killed at {point}: neither before nor after")
        was, got = levels(*before), levels(*now)
        for login in was.keys() & got.keys():  # a deleted user has no level to gain
            self.assertGreaterEqual(got[login], was[login], f"{body} killed at {point}: {login} gained a level")
        self.assertEqual(r.leftovers(), [], f"{body} killed at {point}")

    def sweep_command(self, body):
        """Sweeps the command over every write call; the kill points."""
        r = Root()
        try:
            r.reset()
            before = r.files()
            self.assertEqual(r.run(body), [["Status", "OK"]])
            after = r.files()
            self.assertNotEqual(after, before)

            def once(call, n):
                r.reset()
                if not r.run_killed(body, call, n):
                    self.assertEqual(r.files(), after)
                    return False
                self.check_after_kill(r, body, before, after, (call, n))
                if body == DELETE_GROUP:
                    # Deleted anew where it was put back; made again, it has no members.
                    self.assertEqual(r.run(DELETE_GROUP), [["Status", "OK"]])
                    self.assertEqual(r.run(REMAKE_GROUP), [["Status", "OK"]])
                    users, groups = r.files()
                    self.assertEqual(members(users, "gA"), [], f"killed at {(call, n)}")
                    self.assertEqual(levels(users, groups)["admin"], levels(*after)["admin"] + 1)
                return True

            return sweep(once, WRITE_CALLS)
        finally:
            r.close()

    def test_group_commands_killed_at_every_write_call(self):
        bodies = (ADD_GROUP, EDIT_GROUP, DELETE_GROUP)
        with ThreadPoolExecutor(max_workers=len(bodies)) as pool:
            points = dict(zip(bodies, pool.map(self.sweep_command, bodies)))
        for body, killed in points.items():
            print(f"{body}: killed at {len(killed)} points: {killed}")
            calls = {call for call, _ in killed}
            # Every step of a durable write was cut: its file, data, flush, name and swap.
            self.assertLessEqual({"openat", "write", "fsync", "linkat", "renameat2", "unlinkat"}, calls, body)

    def test_each_folder_is_flushed_before_the_record_goes(self):
        """A change of both files (a group deleted: Groups.xml in etc/static,
        Users.xml and the record in etc/var), traced: each file's rename into place
        is followed by a flush of its folder before the record is removed. Then the
        same change killed at each flush: the next command that keeps the change
        flushes both folders before it removes the record."""
        r = Root()
        try:
            files = [os.path.realpath(r.users_file), os.path.realpath(r.groups_file)]
            trace = os.path.join(r.m.tmp, "trace")
            r.reset()
            rc, out, err = r.run_traced(DELETE_GROUP, trace)
            self.assertEqual((rc, answer_json(out)), (0, {"Status": "OK"}), err[-2000:])
            calls = traced_calls(trace)
            for path in files:
                self.assertTrue(any(name.startswith("rename") and len(paths) == 2 and
                                    os.path.realpath(paths[1]) == path for name, paths in calls), (path, calls))
            self.assertTrue(check_flushed_before_record_goes(self, calls, files, DELETE_GROUP))
            kept = 0
            for n in range(1, 40):
                r.reset()
                if not r.run_killed(DELETE_GROUP, "fsync", n):
                    break
                if not os.path.exists(os.path.join(r.root, "etc/var/UsersGroups.intent")):
                    continue
                rc, out, err = r.run_traced("CMD=20408 userID=3", trace)
                self.assertEqual(rc, 0, err[-2000:])
                keeps = r.files() != (USERS_TEXT.encode(), GROUPS_TEXT.encode())
                self.assertTrue(check_flushed_before_record_goes(self, traced_calls(trace), files,
                                                                 f"settled after fsync {n}", every=keeps))
                kept += keeps
            else:
                self.fail("the change was still killed at its 40th fsync")
            # Some kills came after both files were in place: the settle kept them.
            self.assertGreater(kept, 0)
        finally:
            r.close()

    def test_users_file_swap_killed_leaves_no_copy(self):
        """Killed at each swap and removal of the commands that rewrite Users.xml:
        a copy of the old or new file (password hashes) that the kill left is gone
        after the next command."""
        bodies = ("CMD=20400 id=9 mode=add login=new passwd=pw groups=gW image=",
                  "CMD=20401 id=5 mode=edit login=weak passwd=pw groups=gW image=",
                  "CMD=20402 userID=5",
                  DELETE_GROUP,
                  f"CMD=20406 id=1 login=top UserLevel=0 oldPasswd={PASSWORD} newPasswd=pw newPasswd2=pw image=")

        def one(body):
            r = Root()
            try:
                r.reset()
                before = r.files()
                self.assertEqual(r.run(body), [["Status", "OK"]])
                after = r.files()
                left_copies = []

                def once(call, n):
                    r.reset()
                    if not r.run_killed(body, call, n):
                        return False
                    left = [p for p in r.leftovers() if ".Users.xml.tvqtmp" in p]
                    left_copies.extend(left)
                    self.check_after_kill(r, body, before, after, (call, n))
                    return True

                points = sweep(once, ("renameat2", "unlinkat"))
                return points, left_copies
            finally:
                r.close()

        with ThreadPoolExecutor(max_workers=3) as pool:
            results = dict(zip(bodies, pool.map(one, bodies)))
        for body, (points, left) in results.items():
            print(f"{body}: killed at {points}; copies of Users.xml the kills left: {len(left)}")
            # The kills did cut the swap's window: a copy was there until the next command.
            self.assertTrue(left, body)


if __name__ == "__main__":
    unittest.main()
