"""The README's main command: scripts/run.sh starts the manager and then Apache with
the gateway, answers curl on 127.0.0.1, and stops both on SIGTERM."""
import os
import re
import signal
import subprocess
import json
import shutil
import socket
import tempfile
import threading
import time
import unittest

from runscript import RunScript, alive
from tvqgateway import free_port
from tvqmanager import BIN_DIR, SOURCE_DIR, connect_to, read_answer, request


class RunScriptTest(unittest.TestCase):
    def test_serves_curl_and_stops_both(self):
        tmp = tempfile.mkdtemp(prefix="tvq-run-")
        os.chmod(tmp, 0o711)
        port = free_port()
        out_path = os.path.join(tmp, "run.out")
        env = {k: v for k, v in os.environ.items() if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT")}
        with open(out_path, "wb") as out:
            proc = subprocess.Popen(
                ["bash", os.path.join(SOURCE_DIR, "scripts", "run.sh"), "--build-dir", BIN_DIR,
                 "--run-dir", os.path.join(tmp, "run"), "--port", str(port)],
                stdout=out, stderr=subprocess.STDOUT, env=env)
        httpd = manager = None
        try:
            deadline = time.monotonic() + 300  # a hang guard: a loaded machine copies the data root slowly
            text = ""
            while "Stop both" not in text and time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.1)
                with open(out_path, errors="replace") as f:
                    text = f.read()
            self.assertIn(f"http://127.0.0.1:{port}/", text)
            curl_line = re.search(r"^\s*(curl .*)$", text, re.M).group(1)
            for _ in range(100):
                r = subprocess.run(curl_line.split(), capture_output=True)
                if r.returncode == 0:
                    break
                time.sleep(0.1)
            answer = json.loads(r.stdout)  # 20015: only reads, open to every caller
            self.assertIsInstance(answer, dict)

            root = os.path.join(tmp, "run", "AllUsers", "TVQ", "Editor")
            with open(os.path.join(tmp, "run", "server", "logs", "httpd.pid")) as f:
                httpd = int(f.read())
            with open(os.path.join(tmp, "run", "sysroot", "tmp", "tvq", "run", "pid_editor-manager")) as f:
                manager = int(f.read().split()[0])
            self.assertTrue(alive(httpd) and alive(manager))

            proc.send_signal(signal.SIGTERM)
            self.assertIsNotNone(proc.wait(60))
            for _ in range(200):
                if not alive(httpd) and not alive(manager):
                    break
                time.sleep(0.1)
            self.assertFalse(alive(httpd))
            self.assertFalse(alive(manager))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            for pid in (httpd, manager):
                if pid and alive(pid):
                    os.kill(pid, signal.SIGKILL)
            shutil.rmtree(tmp, ignore_errors=True)

    def test_run_folder_too_deep_for_the_socket_ends_with_its_reason(self):
        tmp = tempfile.mkdtemp(prefix="tvq-run-")
        os.chmod(tmp, 0o711)
        run = os.path.join(tmp, "d" * 80, "run")
        env = {k: v for k, v in os.environ.items() if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT")}
        try:
            r = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "run.sh"), "--build-dir", BIN_DIR,
                                "--run-dir", run, "--port", str(free_port())],
                               capture_output=True, text=True, env=env, timeout=300)
            out = r.stdout + r.stderr
            self.assertEqual(r.returncode, 1, out)
            sock = os.path.join(run, "AllUsers", "TVQ", "Editor", "tmp", "editor", "socket_editor")
            self.assertIn(f"Socket path too long for a Unix-domain socket ({len(sock)} bytes, at most 107)", out)
            self.assertIn(f"the manager cannot listen on its socket {sock}", out)
            self.assertIn("for a path too long, choose a shorter run folder with --run-dir DIR", out)
            # No address is given, and no web server was started.
            self.assertNotIn("Web server:", out)
            self.assertNotIn("http://", out)
            self.assertFalse(os.path.exists(os.path.join(run, "server", "logs", "httpd.pid")))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_bad_port_ends_without_an_address(self):
        """A port that is no number, out of range, or held by another program: run.sh
        ends with its reason and gives no address."""
        tmp = tempfile.mkdtemp(prefix="tvq-run-")
        os.chmod(tmp, 0o711)
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        env = {k: v for k, v in os.environ.items() if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT")}
        try:
            for port, status, reason in (("http", 2, '--port takes a port number from 1 to 65535, not "http"'),
                                         ("0", 2, "--port takes a port number"),
                                         ("65536", 2, "--port takes a port number"),
                                         (str(taken.getsockname()[1]), 1,
                                          "the web server ended during its start")):
                with self.subTest(port):
                    run = os.path.join(tmp, f"run-{port}")
                    r = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "run.sh"), "--build-dir", BIN_DIR,
                                        "--run-dir", run, "--port", port],
                                       capture_output=True, text=True, env=env, timeout=300)
                    out = r.stdout + r.stderr
                    self.assertEqual(r.returncode, status, out)
                    self.assertIn(reason, out)
                    # A log it names is one the web server wrote.
                    for log in re.findall(r"(/\S+/error\.log)", out):
                        self.assertTrue(os.path.isfile(log), out)
                    self.assertNotIn("http://", out)
                    self.assertNotIn("Web server:", out)
                    # Nothing of the run is left: the manager ended with it.
                    pid_file = os.path.join(run, "sysroot", "tmp", "tvq", "run", "pid_editor-manager")
                    if os.path.exists(pid_file):
                        with open(pid_file) as f:
                            pid = int(f.read().split()[0])
                        for _ in range(100):
                            if not alive(pid):
                                break
                            time.sleep(0.1)
                        self.assertFalse(alive(pid))
        finally:
            taken.close()
            shutil.rmtree(tmp, ignore_errors=True)

    def test_what_it_cannot_do_is_said_before_set_up_and_building(self):
        """A wrong command line or TVQ_BATCH_SECONDS, and as root a run folder its
        account cannot reach: the run ends at once with its status and why, before it
        sets up or builds anything. The run command runs from a clone whose set-up
        only leaves a mark."""
        tmp = tempfile.mkdtemp(prefix="tvq-run-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.chmod(tmp, 0o711)
        clone = os.path.join(tmp, "clone")
        shutil.copytree(os.path.join(SOURCE_DIR, "scripts"), os.path.join(clone, "scripts"))
        mark = os.path.join(tmp, "set-up ran")
        with open(os.path.join(clone, "scripts", "setup.sh"), "w") as f:
            f.write(f"touch '{mark}'\nexit 1\n")
        closed = os.path.join(tmp, "closed")
        os.mkdir(closed, 0o700)  # as root's home
        env = {k: v for k, v in os.environ.items()
               if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT", "TVQ_BATCH_SECONDS")}
        cases = [
            ([], {"TVQ_BATCH_SECONDS": "9999"}, 2, 'it takes a number of seconds from 1 to 570, not "9999"'),
            (["--port"], {}, 2, "--port needs a value"),
            (["--port", "http"], {}, 2, '--port takes a port number from 1 to 65535, not "http"'),
            (["--port", "8080", "--listen", "10.1.2.300"], {}, 2,
             '--listen takes an IPv4 address (such as 192.168.1.10) or "any", not "10.1.2.300"'),
            (["--run-dir"], {}, 2, "--run-dir needs a value"),
            (["--bogus"], {}, 2, "usage: "),
        ]
        if os.geteuid() == 0:
            cases.append((["--run-dir", os.path.join(closed, "checkout", "run")], {}, 3,
                          f"www-data, the account the manager runs as when started as root, cannot enter {closed} "
                          f"(mode 700) on the way to the run folder {closed}/checkout/run: choose a run folder it "
                          "can reach"))
        for args, extra, status, reason in cases:
            with self.subTest(args=args, env=extra):
                r = subprocess.run(["bash", os.path.join(clone, "scripts", "run.sh"), *args],
                                   capture_output=True, text=True, env=dict(env, **extra), timeout=120)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertTrue(r.stderr.startswith("run.sh: "), r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertNotIn("line ", r.stderr)  # no shell error
                self.assertFalse(os.path.exists(mark), "set-up ran")
                self.assertFalse(os.path.exists(os.path.join(clone, "build")))
                self.assertFalse(os.path.exists(os.path.join(clone, "run")))
                self.assertEqual(os.listdir(closed), [])  # the refused run folder was not made

    def test_second_run_on_one_run_folder_is_refused(self):
        rs = RunScript()
        try:
            rs.start()
            manager = rs.manager_pid()
            env = {k: v for k, v in os.environ.items() if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT")}
            r = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "run.sh"), "--build-dir", BIN_DIR,
                                "--run-dir", rs.run, "--port", str(free_port())],
                               capture_output=True, text=True, env=env, timeout=300)
            out = r.stdout + r.stderr
            self.assertEqual(r.returncode, 1, out)
            self.assertIn(f"another run uses {rs.run}", out)
            self.assertNotIn("Web server:", out)
            # It made nothing again: the first run's server configuration and web server stay.
            with open(os.path.join(rs.server, "conf", "httpd.conf")) as f:
                self.assertIn(f"Listen 127.0.0.1:{rs.port}", f.read())
            self.assertEqual(rs.post("CMD=20015")[0], 200)
            # The first run's manager goes on, on its socket.
            self.assertEqual(rs.manager_pid(), manager)
            with connect_to(os.path.join(rs.root, "tmp", "editor", "socket_editor")) as s:
                s.sendall(request("CMD=1100"))
                self.assertEqual(read_answer(s), b"Status=Error\n__END__\n")
            self.assertEqual(rs.stop(), [])
        finally:
            rs.close()


    @unittest.skipIf(os.geteuid() != 0, "the run as root comes first")
    def test_run_folder_of_a_run_as_root_is_refused_to_another_account(self):
        """Run as an ordinary account in the run folder that a run as root made: one line
        of the run's own says why, with status 3, and nothing in the folder changes."""
        rs = RunScript()
        self.addCleanup(rs.close)
        rs.start()
        self.assertEqual(rs.stop(), [])

        def tree():
            return sorted((d, n, os.lstat(os.path.join(d, n)).st_mtime_ns)
                          for d, dirs, names in os.walk(rs.run) for n in dirs + names)

        before = tree()
        env = {k: v for k, v in os.environ.items() if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT")}
        r = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                            "bash", os.path.join(SOURCE_DIR, "scripts", "run.sh"), "--build-dir", BIN_DIR,
                            "--run-dir", rs.run, "--port", str(free_port())],
                           capture_output=True, text=True, env=env, timeout=120, cwd="/")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertTrue(r.stderr.startswith(f"run.sh: the run folder {rs.run} holds files that are not yours "
                                            f"({rs.run} is root's; a run as root makes them): run as root again"),
                        r.stderr)
        self.assertEqual(tree(), before)


class StoppedDuringABatchTest(unittest.TestCase):
    """The run command stopped while a web batch makes its rows: the batch ends with
    its stop line while the manager still answers, not with a lost exchange."""

    def setUp(self):
        self.rs = RunScript()
        self.addCleanup(self.rs.close)

    def test_batch_ends_with_its_stop_line(self):
        rs = self.rs.start()
        rs.login()
        rows = 5000
        tmp = os.path.join(rs.root, "tmp", "editor", "tmp")
        csv = os.path.join(tmp, "rows.csv")
        with open(csv, "w") as f:
            f.write("".join(f"r{i};Row {i};16\n" for i in range(1, rows + 1)))
        os.chmod(csv, 0o666)
        results = os.path.join(tmp, "project_generator_results")
        answer = {}
        batch = threading.Thread(target=lambda: answer.update(body=rs.post(
            "CSVFilePath=/editor/tmp/rows.csv Directory=Batch AlignToBottom=0",
            path="/cgi-bin/batchgen", timeout=120)))
        batch.start()
        deadline = time.monotonic() + 120
        made = 0
        while made < 3:
            self.assertLess(time.monotonic(), deadline, "the batch makes no rows")
            time.sleep(0.1)
            try:
                with open(results) as f:
                    made = f.read().count(".prj - ")
            except FileNotFoundError:
                pass
        self.assertEqual(rs.stop(), [])
        batch.join(120)
        with open(results) as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[-2:], ["Completed!", ""], lines[-4:])
        self.assertRegex(lines[-3], rf"^Stopped on SIGTERM: \d+ of {rows} rows made$")
        self.assertFalse([line for line in lines if line.startswith("Error")], lines[-4:])


if __name__ == "__main__":
    unittest.main()
