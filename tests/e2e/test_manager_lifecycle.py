"""Start-up, options, exit codes, signals and shutdown of tvq-editor_manager."""
import os
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from projectfiles import edit, png_info, read_bytes, settings, xml_valid
from tvqmanager import BIN_DIR, END, SOURCE_DIR, Manager, request

START_LINES = "--------- Start ---------\nINFO!!! EDITOR MANAGER for WINDOWS OS !!!\n"
PREFIX = r"\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}: "


def tree(path):
    found = []
    for d, dirs, files in os.walk(path):
        found += [os.path.join(d, x) for x in dirs + files]
    return found


class OptionsTest(unittest.TestCase):
    """-v and -info end the program before anything is created."""

    def run_manager(self, *args):
        with tempfile.TemporaryDirectory() as tmp:
            profile = os.path.join(tmp, "profile")
            sysroot = os.path.join(tmp, "sysroot")
            os.makedirs(profile)
            os.makedirs(sysroot)
            env = dict(os.environ, ALLUSERSPROFILE=profile, TVQ_SYSROOT=sysroot)
            r = subprocess.run([os.path.join(BIN_DIR, "tvq-editor_manager"), *args], env=env,
                               capture_output=True, timeout=30)
            return r, tree(profile) + tree(sysroot)

    def test_version(self):
        for args in (["-v"], ["x-vx"], ["-c", "-v"]):
            with self.subTest(args=args):
                r, created = self.run_manager(*args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout.decode(), START_LINES + "1.9.05\n")
                self.assertEqual(created, [])

    def test_info(self):
        r, created = self.run_manager("-info")
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0)
        self.assertTrue(out.startswith(START_LINES), out)
        # "-info" also counts as "-i" (level 0): the project library's banner comes first.
        self.assertIn("(Editor Manager) Debug level: 0\n", out)
        self.assertRegex(out, r"\n\n[^\n]*Editor Manager 1\.9\.05\n\n\n$")
        self.assertNotIn("1.9.05\n", out.replace("Editor Manager 1.9.05\n", ""))
        self.assertEqual(created, [])

    def test_data_root_required(self):
        env = {k: v for k, v in os.environ.items() if k != "ALLUSERSPROFILE"}
        with tempfile.TemporaryDirectory() as sysroot:
            env["TVQ_SYSROOT"] = sysroot
            r = subprocess.run([os.path.join(BIN_DIR, "tvq-editor_manager")], env=env,
                               capture_output=True, timeout=30)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"ALLUSERSPROFILE is not set", r.stdout)
            self.assertEqual(tree(sysroot), [])


class StartTest(unittest.TestCase):
    def test_start_up_and_shutdown(self):
        def prepare(m):
            # A stale socket file and old redirected outputs from an earlier run.
            with open(m.socket_path, "w") as f:
                f.write("stale")
            for p in (m.stdout_log, m.stderr_log):
                with open(p, "w") as f:
                    f.write("old output\n")

        with Manager(setup=prepare) as m:
            m.start()
            self.assertTrue(stat.S_ISSOCK(os.stat(m.socket_path).st_mode))
            self.assertEqual(stat.S_IMODE(os.stat(m.socket_path).st_mode), 0o660)
            self.assertEqual(m.send("CMD=4242"), END)
            self.assertEqual(m._read(m.stdout_log), "")
            self.assertEqual(m._read(m.stderr_log), "")
            pid_file = os.path.join(m.sysroot, "tmp", "tvq", "run", "pid_editor-manager")
            self.assertEqual(m._read(pid_file), f"{m.proc.pid}\n")
            self.assertEqual(m.console(), START_LINES + "Printer/Editor Manager version: 1.9.05\n")

            self.assertEqual(m.stop(), 0)
            lines = m.log().split("\n")
            self.assertEqual(lines[0], "")  # the empty entry before the prefixes are on
            expected = [
                r"\*\*\*\*\*    Dovrelle    \*\*\*\*\*",
                r"Program version: 1\.9\.05",
                rf"Current user: {os.getuid()}",
                r"MSG LIB Ver: \S.*",
                r"Editor Manager started\. Waiting for commands\.\.\.",
            ]
            for line, pattern in zip(lines[1:6], expected):
                self.assertRegex(line, "^" + PREFIX + pattern + "$")
            self.assertRegex(lines[-2], "^" + PREFIX + r"Exiting program\.\.\. Bye\.$")
            self.assertEqual(lines[-1], "")
            self.assertEqual(m.stdout(), "Signal: SIGTERM/SIGKILL\n")

    def test_console_option_keeps_outputs(self):
        with Manager(args=["-c"]) as m:
            m.start()
            self.assertEqual(m.send("CMD=1100"), b"Status=Error\n" + END)
            self.assertEqual(m.stop(), 0)
            self.assertFalse(os.path.exists(m.stdout_log))
            out = m.console()
            self.assertIn("Editor Manager started. Waiting for commands...\n", out)
            self.assertIn("(E1100) ERROR: Cannot perform this operation because no project is open!\n", out)
            self.assertIn("Exiting program... Bye.\n", out)

    def test_message_library_failures(self):
        def missing(m):
            os.remove(os.path.join(m.bin, "Notix.dll"))

        def no_destroy(m):
            src = os.path.join(SOURCE_DIR, "manager", "EditorManager", "tests", "fixtures",
                               "msglib_no_destroy.cpp")
            subprocess.run(["c++", "-shared", "-fPIC", "-o", os.path.join(m.bin, "Notix.dll"), src],
                           check=True)

        cases = [
            ("missing library", missing, 1, "DynamiC library Open Error:"),
            ("no destroy_object", no_destroy, 2, "DynamiC library Error Can not create pointers:"),
        ]
        for name, prepare, code, text in cases:
            with self.subTest(name), Manager(setup=prepare) as m:
                m.start(wait=False)
                self.assertEqual(m.wait(), code)
                self.assertTrue(m.stdout().startswith(text), m.stdout())
                self.assertFalse(os.path.exists(m.socket_path))

    def test_a_socket_it_cannot_listen_on_ends_the_start(self):
        def folder_in_the_way(m):
            os.makedirs(os.path.join(m.socket_path, "in-the-way"))

        cases = [
            # name, data root folder name, setup, where the reason is written
            ("path too long", "p" * 120, None,
             lambda m: f"Socket path too long for a Unix-domain socket ({len(m.socket_path)} bytes, at most 107): "
                       f"{m.socket_path}\n"),
            ("bind fails", "AllUsers", folder_in_the_way, lambda m: f"ERROR: cannot listen on {m.socket_path}: bind: "),
        ]
        for name, profile, setup, reason in cases:
            with self.subTest(name), Manager(profile_name=profile, setup=setup) as m:
                m.start(wait=False)
                self.assertEqual(m.wait(), 3)
                self.assertIn(reason(m), m.console() + m._read(m.stderr_log))
                self.assertFalse(os.path.exists(m.socket_path) and stat.S_ISSOCK(os.stat(m.socket_path).st_mode))
                pid_file = os.path.join(m.sysroot, "tmp", "tvq", "run", "pid_editor-manager")
                if setup is None:
                    # Refused before anything of the mode was touched.
                    self.assertFalse(os.path.exists(pid_file))
                    self.assertFalse(os.path.exists(m.stdout_log))
                    self.assertIn("the editor manager does not start", m.console())
                else:
                    self.assertIn(reason(m), m.log())
                    self.assertNotIn("Waiting for commands", m.log())

    def test_daemon(self):
        with Manager(args=["-D"]) as m:
            m.start(wait=False)
            self.assertEqual(m.wait(), 0)  # the parent ends once the child listens
            pid_file = os.path.join(m.sysroot, "tmp", "tvq", "run", "pid_editor-manager")
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                try:
                    with m.connect():
                        break
                except OSError:
                    time.sleep(0.05)
            pid = int(m._read(pid_file))
            self.assertNotEqual(pid, m.proc.pid)
            self.assertEqual(m.send("CMD=4242"), END)
            os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 20
            while "Exiting program... Bye." not in m.log() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("Exiting program... Bye.", m.log())


class SignalTest(unittest.TestCase):
    def test_sigterm_while_a_client_is_connected(self):
        with Manager() as m:
            m.start()
            s = m.connect()
            s.sendall(b"CMD=11")  # an unfinished request
            time.sleep(0.2)
            m.send_signal(signal.SIGTERM)
            self.assertEqual(m.wait(), 0)
            self.assertEqual(s.recv(100), b"")  # closed without an answer
            s.close()
            self.assertTrue(m.log().endswith("Exiting program... Bye.\n"))

    def test_other_signals_keep_it_running(self):
        with Manager() as m:
            m.start()
            for sig in (signal.SIGHUP, signal.SIGUSR2, signal.SIGUSR1, signal.SIGPIPE, signal.SIGALRM):
                with self.subTest(sig=sig):
                    m.send_signal(sig)
                    self.assertEqual(m.send("CMD=1100"), b"Status=Error\n" + END)
                    self.assertIsNone(m.proc.poll())
            self.assertIn("Signal: SIGHUP\n", m.log())
            self.assertEqual(m.stop(), 0)

    def test_sigint_keeps_its_default_action_in_editor_mode(self):
        with Manager() as m:
            m.start()
            self.assertEqual(m.stop(signal.SIGINT), -signal.SIGINT)
            self.assertNotIn("Exiting program", m.log())


class QuietBackupTest(unittest.TestCase):
    """SIGUSR2 and SIGTERM back an unsaved project up beside its file."""

    EXAMPLE = "ProjectTemplatePath=ProjectTemplates/Example label.prj"
    SAVED_LINE = '(Editor Manager) *** Project quietly saved:"projects/A.prj" ***\n'

    def open_example(self, m, edited):
        """projects/A.prj from the example template; edited: widened to 150 dots and unsaved."""
        self.assertEqual(m.send("CMD=1001", self.EXAMPLE, "ProjectPath=projects/A"), END)
        if edited:
            edit(os.path.join(m.workdir, "Project.tmp"), "ProjectSettings", w=150)
            self.assertEqual(m.send("CMD=2000"), END)

    def files(self, m):
        return (os.path.join(m.root, "projects", "A.prj.bkp"), os.path.join(m.root, "projects", "A.prv.bkp"))

    def is_saved(self, m):
        return m.send("CMD=1030", "Param1=www", "Param2=1000")

    def test_sigusr2_backs_up_once_until_the_next_edit(self):
        with Manager() as m:
            m.start()
            self.open_example(m, edited=True)
            project = read_bytes(os.path.join(m.root, "projects", "A.prj"))
            backup, preview = self.files(m)
            m.send_signal(signal.SIGUSR2)
            # The signal's work runs before the next request is served.
            self.assertEqual(self.is_saved(m), b"ProjectPath=A.prj\nIsSaved=1\n" + END)
            self.assertTrue(xml_valid(backup))
            self.assertEqual(settings(backup)["w"], "150")
            self.assertEqual(png_info(preview)[:2], (150, 32))
            self.assertEqual(read_bytes(os.path.join(m.root, "projects", "A.prj")), project)
            self.assertEqual(m.log().count(self.SAVED_LINE), 1)

            # Nothing changed since: a second signal writes nothing.
            os.remove(backup)
            os.remove(preview)
            m.send_signal(signal.SIGUSR2)
            self.assertEqual(self.is_saved(m), b"ProjectPath=A.prj\nIsSaved=1\n" + END)
            self.assertFalse(os.path.exists(backup))
            self.assertFalse(os.path.exists(preview))
            self.assertEqual(m.stop(), 0)

    def test_sigterm_backs_up_an_unsaved_project_before_it_ends(self):
        cases = [
            # name, edited, backup blocked, backup expected
            ("unsaved", True, False, True),
            ("saved", False, False, False),
            ("backup cannot be written", True, True, False),
        ]
        for name, edited, blocked, expected in cases:
            with self.subTest(name), Manager() as m:
                m.start()
                self.open_example(m, edited)
                backup, preview = self.files(m)
                if blocked:
                    os.makedirs(os.path.join(backup, "in-the-way"))
                self.assertEqual(m.stop(), 0)
                log = m.log()
                self.assertTrue(log.endswith("Exiting program... Bye.\n"), log[-200:])
                self.assertEqual(os.path.isfile(backup), expected)
                self.assertEqual(os.path.exists(preview), expected)
                self.assertEqual(self.SAVED_LINE in log, expected)
                if expected:
                    self.assertEqual(settings(backup)["w"], "150")
                    self.assertLess(log.index(self.SAVED_LINE), log.index("Exiting program... Bye."))
                # A save that fails posts its message: the message library is still
                # bound while the project goes.
                self.assertEqual([msg["ID"] for msg in m.messages()], ["E10105"] if blocked else [])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
