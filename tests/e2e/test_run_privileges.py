"""run.sh started as root: the web server's CGI user (www-data) can neither put its own
program where root or the manager runs one, nor make root write through a link it
plants; the manager runs as www-data, not root."""
import json
import os
import socket
import unittest

from runscript import WEB_UID, RootRunScriptTest, as_web_user, user_of
from tvqmanager import END, connect_to, read_answer, request

# Tries to put a program at each path (writing it, replacing it, or making its folder),
# then to move each folder away and make its own in its place. Prints what it managed.
PLANT = r"""
import json, os, sys
marker, files, folders = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
program = "#!/bin/sh\nid -u > %s\n" % marker
done = []
def write(path):
    with open(path, "w") as f:
        f.write(program)
    os.chmod(path, 0o755)
for path in files:
    for attempt in ("write", "replace", "make folder"):
        try:
            if attempt == "replace":
                os.unlink(path)
            if attempt == "make folder":
                os.makedirs(os.path.dirname(path), exist_ok=True)
            write(path)
            done.append(attempt + " " + path)
            break
        except OSError:
            pass
for path in folders:
    try:
        os.rename(path, path + ".away")
        done.append("rename " + path)
    except OSError:
        pass
print(json.dumps(done))
"""

# Each (link or file, target): planted as given; prints the ones it could not plant.
LINKS = r"""
import json, os, sys
failed = []
for path, target, kind in json.loads(sys.argv[1]):
    try:
        if os.path.lexists(path):
            os.unlink(path)
        if kind == "link":
            os.symlink(target, path)
        else:
            with open(path, "w") as f:
                f.write(target)
    except OSError as e:
        failed.append([path, e.strerror])
print(json.dumps(failed))
"""

CHANGED = "<!-- changed on this printer -->\n"


class RunPrivilegesTest(RootRunScriptTest):
    def test_web_user_cannot_plant_what_root_or_the_manager_runs(self):
        rs = self.rs
        rs.start()
        s, r, srv = rs.sysroot, rs.root, rs.server
        marker = os.path.join(rs.tmp, "planted-ran")
        files = [f"{s}/bin/date", f"{s}/sbin/hwclock", f"{s}/usr/bin/fbgrab", f"{s}/root/factory/lcd-calibration",
                 f"{r}/bin/tvq-editor_manager", f"{r}/bin/Notix.dll", f"{srv}/cgi-bin/tvq-www-manager",
                 f"{srv}/cgi-bin/batchgen", f"{srv}/conf/httpd.conf"]
        folders = [f"{s}/bin", f"{s}/sbin", f"{s}/usr/bin", f"{s}/usr", f"{s}/root/factory", f"{s}/root", s,
                   f"{r}/bin", r, os.path.dirname(r), rs.profile, f"{srv}/cgi-bin", f"{srv}/conf", srv, rs.run]

        self.assertEqual(as_web_user(PLANT, marker, json.dumps(files), json.dumps(folders)), [])

        # The clock needs root, which the manager does not have: 20006 answers its error.
        rs.login()
        answer = rs.web("CMD=20006 v0=1 v1=2 v2=2025 v3=9 v4=5 v5=3")
        self.assertEqual(answer.get("Status"), "Error", answer)
        self.assertFalse(os.path.exists(marker))

        pid = rs.manager_pid()
        self.assertEqual(user_of(pid), "www-data")
        with open(f"/proc/{pid}/status") as f:
            ids = {l.split(":")[0]: l.split()[1:] for l in f if l.startswith(("Uid:", "Gid:"))}
        self.assertEqual(set(ids["Uid"]), {str(WEB_UID)})
        self.assertNotIn("0", ids["Gid"])
        self.assertEqual(rs.stop(), [])

    def test_planted_links_leave_root_files_alone(self):
        rs = self.rs
        r = rs.root
        rs.start()
        self.assertEqual(rs.stop(), [])

        canary = os.path.join(rs.tmp, "canary")
        secret = os.urandom(64) + b"root only\n"
        with open(canary, "wb") as f:
            f.write(secret)
        os.chmod(canary, 0o600)
        shipped = [f"{r}/ProjectTemplates/Example label.prj", f"{r}/language/language.xml",
                   f"{r}/etc/static/PrintHeads.xml"]
        settings = {name: os.path.join(r, "etc", "var", name) for name in ("DeviceSettings.xml", "PrintersNetwork.xml")}
        changed = {}
        for name, path in settings.items():
            with open(path) as f:
                changed[name] = f.read() + CHANGED
        plants = ([[p, canary, "link"] for p in shipped + [f"{r}/log/editor.log.01", f"{r}/tmp/error.log",
                                                            f"{r}/tmp/access.log"]]
                  + [[f"{r}/tmp/httpd.pid", "1\n", "file"]]  # a live pid at the old pid file
                  + [[settings[n], changed[n], "file"] for n in settings])

        self.assertEqual(as_web_user(LINKS, json.dumps(plants)), [])
        # The server's logs and pid file lie where the CGI user cannot plant anything.
        logs = os.path.join(rs.server, "logs")
        refused = as_web_user(LINKS, json.dumps([[f"{logs}/{n}", canary, "link"]
                                                 for n in ("error.log", "access.log", "httpd.pid")]))
        self.assertEqual([e for _, e in refused], ["Permission denied"] * 3)

        # A second start over that data root, and over 200 KB of log lines (a rotation).
        rs.start()
        self.log_traffic(260)
        self.assertTrue(os.path.isfile(f"{r}/log/editor.log.01") and not os.path.islink(f"{r}/log/editor.log.01"))
        for path in shipped:
            self.assertFalse(os.path.islink(path), path)
        for name, path in settings.items():
            with open(path) as f:
                self.assertEqual(f.read(), changed[name], name)
        self.assertEqual(rs.stop(), [])

        # Links at the log itself and at the settings: the log is refused, the
        # settings are not copied over.
        plants = [[p, canary, "link"] for p in shipped + [f"{r}/log/editor.log", settings["DeviceSettings.xml"]]]
        self.assertEqual(as_web_user(LINKS, json.dumps(plants)), [])
        rs.start()
        self.log_traffic(20)
        self.assertIn(f"Log file {r}/log/editor.log refused: it is a link", rs.output())
        self.assertTrue(os.path.islink(settings["DeviceSettings.xml"]))
        self.assertEqual(rs.stop(), [])
        with open(settings["PrintersNetwork.xml"]) as f:
            self.assertEqual(f.read(), changed["PrintersNetwork.xml"])

        with open(canary, "rb") as f:
            self.assertEqual(f.read(), secret)
        st = os.stat(canary)
        self.assertEqual((st.st_uid, st.st_mode & 0o7777), (0, 0o600))

    def test_project_without_name_is_backed_up_where_the_manager_writes(self):
        """The data root itself is root's: the quiet backup of a project that has no
        name lies in projects/, and the commands that replace the project go on."""
        rs = self.rs
        rs.start()
        sock = os.path.join(rs.root, "tmp", "editor", "socket_editor")

        def send(*lines):
            with connect_to(sock) as s:
                s.sendall(request(*lines))
                return read_answer(s)

        template = "ProjectTemplatePath=ProjectTemplates/Example label.prj"
        self.assertEqual(send("CMD=1001", template, "ProjectPath=projects/kept.prj"), END)
        self.assertEqual(send("CMD=1010", "ProjectPath=projects/missing.prj"), b"Status=Error\n" + END)
        self.assertEqual(send("CMD=1400", "POS=10 5"), END)  # an edit of the project without a name
        self.assertEqual(send("CMD=1010", "ProjectPath=projects/kept.prj"), END)
        projects = os.path.join(rs.root, "projects")
        for name in ("UnnamedProject.xml.bkp", "UnnamedProject.prv.bkp"):
            st = os.stat(os.path.join(projects, name))
            self.assertEqual(st.st_uid, WEB_UID, name)
        with open(os.path.join(projects, "UnnamedProject.xml.bkp"), encoding="utf-8") as f:
            self.assertIn('ObjectsCount="1"', f.read())
        self.assertEqual(send("CMD=1400", "POS=20 5"), END)
        self.assertEqual(send("CMD=1001", template, "ProjectPath=projects/new.prj"), END)
        self.assertTrue(os.path.isfile(os.path.join(projects, "kept.prj.bkp")))
        self.assertTrue(os.path.isfile(os.path.join(projects, "new.prj")))
        self.assertEqual(os.stat(rs.root).st_uid, 0)  # root's, as before
        self.assertEqual(rs.stop(), [])

    def log_traffic(self, count):
        """Log lines of about 900 bytes each through the manager's 30020."""
        sock = os.path.join(self.rs.root, "tmp", "editor", "socket_editor")
        for i in range(count):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(10)
                s.connect(sock)
                s.sendall(request("CMD=30020", f"Msg={i:04d}" + "x" * 900))
                read_answer(s)


if __name__ == "__main__":
    unittest.main()
