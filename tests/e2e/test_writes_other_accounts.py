"""Files at temporary names that are not the writer's to remove, and the user's
files. A write of root's that was killed left its file (root's, mode 0660) at the
first temporary name of every kind of file the programs write; the programs then
run as www-data, as the run command runs them. Every write succeeds (it takes
another name), or, with every name of its file in the way, answers its error,
and the log names the file in the way. The start removes what www-data's own
killed writes left, and nothing of the user's: files whose names only look
temporary stay, in projects/ and fonts/ alike."""
import os
import pwd
import signal
import unittest
import xml.etree.ElementTree as ET

from crashpoints import temporary_files, temporary_name
from loginfixtures import PASSWORD, level_logged_in, pairs
from printermanager import PrinterManager
from test_printer_cycle import COUNTER, END, project, signal_to
from test_printer_power_cuts import RESERVE
from test_printer_store_home import ERROR
from tvqgateway import GATEWAY, cgi
from tvqmanager import Manager, as_account, hand_over

WEB_USER = "www-data"
# Files of the user's whose names look like temporary names of other programs or
# of older builds: no start removes them.
USER_FILES = ["projects/.notes.tmpw", "projects/.demo.prj.tmpw", "projects/sub/.plan.tmp7_1",
              "projects/.photo.tmp2024_05", "fonts/User/.My.ttf.tmpw", "fonts/.notes.tmpw",
              "projects/notes.tvqtmp0"]
# What killed writes of www-data's own left: the start removes it.
OWN_LEFTOVERS = ["projects/.old.prj.tvqtmp2", "projects/sub/.old.prj.tvqtmp0",
                 "StorageDiskVar/projects/.old.sav.tvqtmp0", "etc/var/.Users.xml.tvqtmp5",
                 "tmp/editor/.Project.tmp.tvqtmp1", ".UnnamedProject.xml.tvqtmp0"]
NOTE = "A file at a temporary name of the system's writes cannot be removed"


def as_web(argv):
    entry = pwd.getpwnam(WEB_USER)
    return as_account(entry.pw_uid, entry.pw_gid, argv)


def hand_to_web(*tops):
    """Everything below the folders becomes www-data's, as the run command makes it."""
    entry = pwd.getpwnam(WEB_USER)
    for top in tops:
        hand_over(top, entry.pw_uid, entry.pw_gid)


def put(root, relative, text="x", owner=None):
    """A file; the folders made for it are www-data's."""
    path = os.path.join(root, relative)
    folder, made = os.path.dirname(path), []
    while not os.path.exists(folder):
        made.append(folder)
        folder = os.path.dirname(folder)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    entry = pwd.getpwnam(WEB_USER)
    for folder in made:
        os.chown(folder, entry.pw_uid, entry.pw_gid)
        os.chmod(folder, 0o770)
    with open(path, "w") as f:
        f.write(text)
    if owner is not None:
        os.chown(path, owner, owner)
    os.chmod(path, 0o660)
    return path


def roots_leftover(root, relative, slot=0):
    """A file of root's (root's group, 0660) at a temporary name of `relative`:
    www-data can neither open it nor tell whether a write of root's is at work on it."""
    return put(root, temporary_name(relative, slot), "<half/>", owner=0)


@unittest.skipUnless(os.geteuid() == 0, "needs root to make root's files and run as www-data")
class OtherAccountsLeftovers(unittest.TestCase):
    def check_user_files(self, root):
        for relative in USER_FILES:
            self.assertTrue(os.path.exists(os.path.join(root, relative)), relative)

    def test_editor_and_gateway_as_www_data(self):
        m = Manager()
        self.addCleanup(m.close)
        root = m.root
        level_logged_in(root)
        for relative in USER_FILES + OWN_LEFTOVERS:
            put(root, relative)
        hand_to_web(m.tmp)
        os.chmod(m.tmp, 0o755)
        # Root's leftovers at the first name of every file the commands below write.
        written = ["projects/e.prj", "projects/e.prv", "tmp/editor/Project.tmp", "tmp/editor/Object.tmp",
                   "tmp/editor/Project.prv", "tmp/editor/editor.msg", "etc/var/Users.xml", "etc/static/Groups.xml",
                   "etc/var/DeviceSettings.xml", "tmp/tvq_editor.lock"]
        leftovers = [roots_leftover(root, relative) for relative in written]
        # A file whose every name holds one: its save fails and names one.
        full = [roots_leftover(root, "projects/full.prj", slot) for slot in range(8)]

        m.start(wrap=as_web)
        self.addCleanup(m.stop)
        self.check_user_files(root)
        self.assertEqual([p for p in OWN_LEFTOVERS if os.path.exists(os.path.join(root, p))], [])
        # Root's stay; the start names each in the log.
        self.assertEqual(sorted(temporary_files(root)), sorted(leftovers + full))
        for path in leftovers + full:
            self.assertIn(f"{NOTE} (cannot be judged or removed: Permission denied), writes take another name; "
                          f"remove it by hand once no write of its file runs: {path}", m.log())

        # The editor: a new project, an edit, a save; then a save where every name is taken.
        self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/e"), END)
        self.assertEqual(m.send("CMD=1400", "POS=5 5"), END)
        self.assertEqual(m.send("CMD=1020", "ProjectPath=projects/e"), END)
        ET.parse(os.path.join(root, "projects/e.prj"))
        self.assertEqual(m.send("CMD=1020", "ProjectPath=projects/full"), ERROR)
        self.assertFalse(os.path.exists(os.path.join(root, "projects/full.prj")))
        posted = [x.get("Text", "") for x in m.messages() if x.get("ID") == "E10105"]
        self.assertTrue(any("projects/full.prj" in t for t in posted), m.messages())
        self.assertIn(f"cannot write file: {os.path.join(root, 'projects/full.prj')} "
                      f"(in use: {full[-1]})", m.log())

        # The gateway, as the web server runs it.
        env = {"ALLUSERSPROFILE": m.profile, "TVQ_SYSROOT": m.sysroot, "REMOTE_ADDR": "127.0.0.1",
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}

        def web(body):
            rc, out, err = cgi(body, env=env, program="setpriv", args=as_web([GATEWAY])[1:])
            self.assertEqual(rc, 0, err)
            return pairs(out)

        ok = [["Status", "OK"]]
        self.assertEqual(web("CMD=20400 id=9 mode=add login=new passwd=pw groups=g3 image="), ok)
        self.assertEqual(web("CMD=20403 id=gN mode=add name=New image="), ok)
        self.assertEqual(web("CMD=20409 enabled=1 username=u3"), ok)
        self.assertEqual(web(f"CMD=20450 id=3 passwd={PASSWORD} force=1")[0], ["Status", "OK"])
        users = ET.parse(os.path.join(root, "etc/var/Users.xml")).getroot()
        self.assertEqual(users.find("User[@id='9']").get("login"), "new")
        self.assertIsNotNone(ET.parse(os.path.join(root, "etc/static/Groups.xml")).getroot().find("Group[@id='gN']"))
        settings = ET.parse(os.path.join(root, "etc/var/DeviceSettings.xml")).getroot()
        self.assertIn("u3", ET.tostring(settings, encoding="unicode"))

        # Root's files are where they were, and nothing else was left; a start
        # again keeps the user's files.
        self.assertEqual(sorted(temporary_files(root)), sorted(leftovers + full))
        self.assertTrue(all(os.stat(p).st_uid == 0 for p in leftovers + full))
        m.stop()
        m.start(wrap=as_web)
        self.check_user_files(root)
        self.assertEqual(sorted(temporary_files(root)), sorted(leftovers + full))

    def test_printer_as_www_data(self):
        p = PrinterManager(driver_in_memory=True)
        self.addCleanup(p.close)
        root = p.root
        for relative in USER_FILES + OWN_LEFTOVERS:
            put(root, relative)
        put(p.sysroot, "tmp/tvq/printer/.Project.tmp.tvqtmp4")  # www-data's, killed
        project_file = put(root, "projects/c.prj", project(COUNTER))
        hand_to_web(p.tmp, p.memory)
        os.chmod(p.tmp, 0o755)
        store = "StorageDiskVar/projects/c.sav"
        work = [os.path.relpath(os.path.join(p.workdir, n), p.sysroot)
                for n in ("printer.msg", "Project.tmp", "Project.prv", "MustEdit.tmp")]
        statistics = [os.path.relpath(path, p.sysroot) for path in (
            os.path.join(p.info_dir, "InfoReport.xml"), os.path.join(p.info_dir, "ServiceInfoReport.xml"),
            os.path.join(p.backup_dir, "InfoReport.xml"), os.path.join(p.user_dir, "UserInfoReport.xml"))]
        leftovers = ([roots_leftover(root, store), roots_leftover(root, "projects/c.prj")] +
                     [roots_leftover(p.sysroot, relative) for relative in work + statistics])

        p.start(wrap=as_web)
        self.addCleanup(p.stop)
        self.check_user_files(root)
        self.assertEqual([r for r in OWN_LEFTOVERS if os.path.exists(os.path.join(root, r))], [])
        self.assertFalse(os.path.exists(os.path.join(p.workdir, ".Project.tmp.tvqtmp4")))
        self.assertEqual(sorted(temporary_files(root, p.sysroot)), sorted(leftovers))

        # Open, print start (the store's reservation), a warning, a statistics
        # refresh, a save, the stop (the store's exact values): the head is not
        # needed for these writes.
        self.assertEqual(p.send("CMD=11010", "ProjectPath=projects/c.prj"), END)
        self.assertEqual(p.send("CMD=10000"), END)
        self.assertGreater(int(ET.parse(os.path.join(root, store)).getroot().find("VFcnt").get("S1")), RESERVE // 2)
        p.set_word("PrintError", 16)
        signal_to(p, signal.SIGUSR2)  # a warning to post: W99200
        self.assertEqual(p.send("CMD=30030", "ReportCmd=8"), END)
        self.assertEqual(p.send("CMD=11020", "ProjectPath=projects/c.prj"), END)
        self.assertEqual(p.send("CMD=10002"), END)
        self.assertEqual(ET.parse(os.path.join(root, store)).getroot().find("VFcnt").get("S1"), "1")
        self.assertIn("W99200", [x.get("ID") for x in p.messages()])
        ET.parse(os.path.join(p.workdir, "Project.tmp"))
        ET.parse(project_file)
        for relative in statistics:
            ET.parse(os.path.join(p.sysroot, relative))
        self.assertEqual(sorted(temporary_files(root, p.sysroot)), sorted(leftovers))
        for path in leftovers:
            self.assertIn(f"cannot be removed (cannot be judged or removed: Permission denied), writes take "
                          f"another name; remove it by hand once no write of its file runs: {path}", p.log())


if __name__ == "__main__":
    unittest.main()
