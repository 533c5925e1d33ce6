"""Users of five levels for the tests of rights read at the moment of a command:
top and top2 the strongest, admin and admin2 next, weak last; hand edits by
rename; a data root with those files for each test."""
import os

from gatewayfixtures import put, set_lock
from loginfixtures import PASSWORD, DataRootCase, hashed, run_as

# Base priorities: top and top2 the strongest, admin and admin2 next, weak last.
GROUPS = {"gT": 0, "gT2": 0, "gA": 1, "gA2": 1, "gW": 2}
USERS = {"top": ("1", "gT"), "top2": ("2", "gT2"), "admin": ("3", "gA"), "admin2": ("4", "gA2"),
         "weak": ("5", "gW")}
BASE = {login: GROUPS[group] for login, (_, group) in USERS.items()}
TOO_LOW = ["Status", "Error:UserPriorityIsTooLow"]


def users_text():
    users = "".join(f'  <User id="{uid}" login="{login}" image="nobody.png" passwd="{hashed(group)}">'
                    f'<Group id="{group}"/></User>\n' for login, (uid, group) in USERS.items())
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers>\n{users}</TVQ_EditorUsers>\n'


def groups_text():
    groups = "".join(f'  <Group id="{gid}" image="nobody.png" name="Name {gid}" priority="{p}"/>\n'
                     for gid, p in GROUPS.items())
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorGroups>\n{groups}</TVQ_EditorGroups>\n'


def replace_by_rename(path, text):
    """A hand edit as an editor saves: a new file renamed over the old one."""
    tmp = path + ".hand"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def lock_files(root):
    """The lock files of the users and groups files."""
    locks = os.path.join(root, "tmp", "locks")
    return [n for n in os.listdir(locks) if "Users.xml" in n or "Groups.xml" in n] if os.path.isdir(locks) else []


SHIPPED = {}  # data root folder: the files a new data root has there


def leftovers(root, locks=True):
    """New files beside the users and groups files but the test's own hand edits,
    and (with `locks`) their lock files: a refused command leaves none."""
    found = []
    for folder, shipped in SHIPPED.items():
        found += [n for n in os.listdir(os.path.join(root, folder))
                  if n not in shipped and n not in ("Users.xml", "Groups.xml") and not n.endswith(".hand")]
    return found + (lock_files(root) if locks else [])


class RightsCase(DataRootCase):
    """A data root with the five users; each test starts with them, no login lock
    and no lock files of the users and groups files."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for folder in ("etc/var", "etc/static"):
            SHIPPED[folder] = set(os.listdir(os.path.join(cls.root, folder)))

    def setUp(self):
        put(self.users_file, users_text())
        put(self.groups_file, groups_text())
        set_lock(self.root, None)
        # Lock files stay after a write; each case starts without them.
        for name in lock_files(self.root):
            os.remove(os.path.join(self.root, "tmp", "locks", name))

    def run_cmd(self, body, address):
        return run_as(self.m, body, address, leaks=False)

    def login(self, login, address, force=0):
        return self.run_cmd(f"CMD=20450 id={USERS[login][0]} password={PASSWORD} forceLogin={force} "
                            "RemoteAddr=1.2.3.4", address)
