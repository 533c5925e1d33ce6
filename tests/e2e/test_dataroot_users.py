"""make-dataroot.sh and the users file: a new data root gets an empty one (the first
users can then be made); an existing one, or a link in its place, is never replaced."""
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from tvqmanager import BIN_DIR, MAKE_DATAROOT

USERS = "etc/var/Users.xml"


class DataRootUsersTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tvq-dataroot-")
        self.profile = os.path.join(self.tmp, "AllUsers")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def make(self):
        out = subprocess.run(["bash", MAKE_DATAROOT, self.profile, BIN_DIR], check=True, capture_output=True,
                             text=True)
        return out.stdout.strip().splitlines()[-1]

    def test_empty_users_file_only_where_none_exists(self):
        root = self.make()
        users = os.path.join(root, USERS)
        tree = ET.parse(users).getroot()
        self.assertEqual((tree.tag, len(tree), tree.attrib), ("TVQ_EditorUsers", 0, {}))
        self.assertEqual(os.stat(users).st_mode & 0o007, 0)

        kept = '<TVQ_EditorUsers><User id="1" login="admin"/></TVQ_EditorUsers>'
        with open(users, "w") as f:
            f.write(kept)
        self.make()
        with open(users) as f:
            self.assertEqual(f.read(), kept)

        # A link in its place is left as it is, and nothing is written through it.
        target = os.path.join(self.tmp, "elsewhere.xml")
        os.remove(users)
        os.symlink(target, users)
        self.make()
        self.assertTrue(os.path.islink(users))
        self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    unittest.main()
