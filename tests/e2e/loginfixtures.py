"""Users of levels 3, 5 and 7 (and one without a group), their password hashes as
md5sum computes them, and direct CGI runs of the gateway as a given caller."""
import json
import os
import subprocess
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import lock_path, put, set_lock
from tvqgateway import HEADER, cgi
from tvqmanager import Manager

PASSWORD = "secret"


def md5sum(text):
    """The hash as the shell computes it: printf '%s' text | md5sum."""
    out = subprocess.run(["md5sum"], input=text.encode(), capture_output=True, check=True).stdout
    return out.split()[0].decode()


def hashed(group, password=PASSWORD):
    return md5sum(f"{group}_{password}")


def level_users(root):
    """Users u3, u5, u7 (groups of priority 3, 5, 7) and u1000 (no group), all with PASSWORD."""
    users = "".join(
        f'  <User id="{n}" login="u{n}" image="nobody.png" passwd="{hashed(f"g{n}")}"><Group id="g{n}"/></User>\n'
        for n in (3, 5, 7))
    users += f'  <User id="1000" login="u1000" image="nobody.png" passwd="{hashed("")}"/>\n'
    groups = "".join(f'  <Group id="g{n}" image="nobody.png" name="Level {n}" priority="{n}"/>\n' for n in (3, 5, 7))
    put(os.path.join(root, "etc/var/Users.xml"),
        f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers>\n{users}</TVQ_EditorUsers>\n')
    put(os.path.join(root, "etc/static/Groups.xml"),
        f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorGroups>\n{groups}</TVQ_EditorGroups>\n')


def level_logged_in(root, lock="127.0.0.1\nu3\n3"):
    """The level users, and the lock held by u3 (level 3) from 127.0.0.1."""
    level_users(root)
    set_lock(root, lock)


def read_lock(root):
    try:
        with open(lock_path(root), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def pairs(stdout):
    """The answer's members in order as (name, value) lists (names may repeat)."""
    assert stdout.startswith(HEADER), stdout[:80]
    return json.loads(stdout[len(HEADER):], object_pairs_hook=lambda p: [list(m) for m in p])


def run_as(manager, body, address="127.0.0.1", leaks=True):
    """Runs the gateway directly for a caller at `address` (None: no REMOTE_ADDR); the
    answer as pairs. leaks=False skips the leak check at exit (for long tables whose
    paths other tests check)."""
    env = {"ALLUSERSPROFILE": manager.profile, "TVQ_SYSROOT": manager.sysroot}
    if not leaks:
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    if address is not None:
        env["REMOTE_ADDR"] = address
    rc, out, err = cgi(body, env=env)
    assert rc == 0 and b"Sanitizer" not in err and b"runtime error" not in err, err.decode("utf-8", "replace")
    return pairs(out)


def printf_lock(address, login, level):
    return subprocess.run(["printf", "%s\\n%s\\n%d", address, login, str(level)], capture_output=True,
                          check=True).stdout


class DataRootCase(unittest.TestCase):
    """A data root of its own for the class, and the paths of its users and groups files."""

    @classmethod
    def setUpClass(cls):
        cls.m = Manager()  # a data root; the manager itself is not needed
        cls.root = cls.m.root
        cls.users_file = os.path.join(cls.root, "etc/var/Users.xml")
        cls.groups_file = os.path.join(cls.root, "etc/static/Groups.xml")

    @classmethod
    def tearDownClass(cls):
        cls.m.close()


class UsersCase(DataRootCase):
    """A data root with the level users and the lock of u3 at 127.0.0.1 for each test."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.backup = os.path.join(cls.root, "tmp", "tvq_editor.backup")
        cls.log_file = os.path.join(cls.root, "log", "editor.log")

    def setUp(self):
        level_logged_in(self.root)
        put(self.backup, None)

    def run_cmd(self, body, address="127.0.0.1"):
        return run_as(self.m, body, address)

    def users(self):
        return {u.get("id"): u for u in ET.parse(self.users_file).getroot().findall("User")}

    def groups(self):
        return {g.get("id"): dict(g.attrib) for g in ET.parse(self.groups_file).getroot().findall("Group")}

    def login(self, user_id, password=PASSWORD, force=0, address="127.0.0.1"):
        return self.run_cmd(f"CMD=20450 id={user_id} password={password} forceLogin={force} RemoteAddr=1.2.3.4",
                            address)
