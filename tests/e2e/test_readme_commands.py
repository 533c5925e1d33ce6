"""Every command block of the README, run as written in a folder laid out as a clone
(scripts/, build-test/ and the run command's run/), after the run command ran as root
with the port this test chose."""
import json
import os
import pwd
import re
import signal
import socket
import subprocess
import time
import unittest

from objectfiles import differing_pixels, png
from runscript import WEB_UID, RootRunScriptTest, RunScript, as_web_user
from test_printer_cycle import drawn, printout_files, read_pbm, trimmed
from tvqmanager import BIN_DIR, SOURCE_DIR

README = os.path.join(SOURCE_DIR, "README.md")


def code_blocks(text):
    """The README's indented code blocks, each a list of lines without the indent."""
    blocks, current, blank_before = [], None, True
    for line in text.splitlines():
        if line.startswith("    ") and (current is not None or blank_before):
            if current is None:
                current = []
                blocks.append(current)
            current.append(line[4:])
        else:
            current = None
        blank_before = line.strip() == ""
    return blocks


# The blocks not run, keyed by the start of their first line. Every other block of the
# README runs below: a block the test does not know fails it.
SKIPPED = {
    "bash scripts/run.sh": "started by the test with --build-dir, --run-dir and --port",
    "bash scripts/test.sh": "the command that runs this test",
    "cmake -S . -B build-test": "configures and builds the tree this test runs from",
    "cmake -S . -B build-win": "the Windows tree, built by the test command",
}


def listening(path):
    with socket.socket(socket.AF_UNIX) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


def statuses(output):
    return re.findall(r'"Status":"([^"]*)"', output)


def json_answers(output):
    """The JSON answers a block printed one after another."""
    decoder, found, at = json.JSONDecoder(), [], 0
    while at < len(output):
        if output[at].isspace():
            at += 1
            continue
        answer, at = decoder.raw_decode(output, at)
        found.append(answer)
    return found


class ReadmeCommandsTest(RootRunScriptTest):
    def run_block(self, block, env=None, timeout=120):
        r = subprocess.run(["bash", "-e", "-c", "\n".join(block)], cwd=self.rs.tmp, capture_output=True,
                           text=True, timeout=timeout, env=env or self.env)
        self.assertEqual(r.returncode, 0, f"{block}\n{r.stdout}\n{r.stderr}")
        return r.stdout

    def background(self, block, name):
        out = open(os.path.join(self.rs.tmp, name + ".out"), "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen(["bash", "-e", "-c", "\n".join(block)], cwd=self.rs.tmp, stdout=out,
                                stderr=subprocess.STDOUT, env=self.env, start_new_session=True)

        def end():
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        self.addCleanup(end)
        return proc

    def wait_for(self, what, check, proc=None, seconds=60):
        deadline = time.monotonic() + seconds
        while not check():
            if proc is not None and proc.poll() is not None:
                self.fail(f"{what}: the block ended with {proc.returncode}")
            if time.monotonic() > deadline:
                self.fail(what)
            time.sleep(0.1)

    def test_every_block_runs_as_written(self):
        rs = self.rs
        # A clone's layout around the run folder the run command makes.
        os.symlink(os.path.join(SOURCE_DIR, "scripts"), os.path.join(rs.tmp, "scripts"))
        # The build folder's tests, with a Testing/ folder of their own (the CTest run
        # around this test keeps its log in the real one).
        os.mkdir(os.path.join(rs.tmp, "build-test"))
        os.symlink(os.path.join(BIN_DIR, "CTestTestfile.cmake"), os.path.join(rs.tmp, "build-test", "CTestTestfile.cmake"))
        self.env = {k: v for k, v in os.environ.items() if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT")}
        with open(README, encoding="utf-8") as f:
            blocks = code_blocks(f.read())
        url = "http://127.0.0.1/"
        local = f"http://127.0.0.1:{rs.port}/"
        rs.start()
        ran = set()

        def block(first):
            for b in blocks:
                if b[0].startswith(first):
                    ran.add(b[0])
                    return [line.replace(url, local) for line in b]
            self.fail(f"no README block begins with {first!r}")

        for b in blocks:
            if any(b[0].startswith(first) for first in SKIPPED):
                ran.add(b[0])

        # Quick start, the web session and the batch.
        self.assertEqual(len(statuses(self.run_block(block("curl --data 'CMD=20015'")))), 1)
        answers = statuses(self.run_block(block("W=")))
        self.assertEqual(answers, ["OK"] * 7, answers)
        with open(os.path.join(rs.root, "projects", "demo.prj"), encoding="utf-8") as f:
            self.assertEqual(f.read().count("<Object"), 2)  # the template's text and the new one

        # The later blocks run in the session's terminal, where W is set.
        w = ["W=" + local + "cgi-bin/tvq-www-manager"]
        # In the same session: an object's text and font set through the edited object
        # file, saved: the label's picture shows it, inside the object's box.
        preview = os.path.join(rs.root, "projects", "demo.prv")
        before = png(preview)
        answers = statuses(self.run_block(w + block("T=run/AllUsers")))
        self.assertEqual(answers, ["OK"] * 3, answers)  # 1200, 1300 and the save
        with open(os.path.join(rs.root, "projects", "demo.prj"), encoding="utf-8") as f:
            added = re.search(r'<Object [^>]*ObjectName="Text 2"[^>]*>', f.read()).group(0)
        self.assertIn(' Text="Hello"', added)
        x, y, width, height = (int(re.search(rf' {k}="(\d+)"', added).group(1)) for k in ("x", "y", "w", "h"))
        changed = differing_pixels(before, png(preview))
        self.assertTrue(changed, "the preview did not change")
        self.assertEqual({(px, py) for px, py in changed if not (x <= px < x + width and y <= py < y + height)},
                         set(), (x, y, width, height))

        # A counter made from the web, as the README says: the 1400 answer, the first
        # number in the 1300 answer's preview, and the saved project's field.
        out = self.run_block(w + block("curl --data 'CMD=1001 Directory= Filename=counter"))
        self.assertEqual(statuses(out), ["OK"] * 4, out)  # 1001, 1400, 1300 and the save
        _, created, changed, _ = json_answers(out)
        self.assertEqual((created["ObjectIDinfo"], created["VarFManType"]), (1, "Counter"), out)
        self.assertEqual(changed["Preview"], "00001", out)
        with open(os.path.join(rs.root, "projects", "counter.prj"), encoding="utf-8") as f:
            counter = re.search(r'<Object [^>]*ObjectName="Number".*?</Object>', f.read(), re.S).group(0)
        for value in ('VarFManType="Counter"', 'Min_1="1"', 'Max_1="99999"', 'StartVal_1="1"', 'Step_1="1"',
                      'StartMode_1="3"', 'Visible_1="1"', 'FormattingString_1="%05ld"', 'Visible_2="0"',
                      'Visible_3="0"', 'FontName="fonts/Default/Font_16x10.xml"', ' x="100"'):
            self.assertIn(value, counter)

        out = self.run_block(w + block("D=run/AllUsers"))
        self.assertTrue(out.rstrip().endswith("Completed!"), out)
        for name in ("first", "second"):
            self.assertTrue(os.path.isfile(os.path.join(rs.root, "projects", "Batch", name + ".prj")), name)
        self.run_block(w + block("curl -o run/demo.png"))
        with open(os.path.join(rs.run, "demo.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        # The socket session: every answer a success.
        out = self.run_block(block("S=run/AllUsers"))
        self.assertNotIn("Error", out)
        self.assertTrue(os.path.isfile(os.path.join(rs.root, "projects", "demo2.prj")))

        # The printer mode in three terminals: the manager, the simulator, the commands
        # (the print start and stop from the web, logged in by the web session).
        printer = os.path.join(rs.sysroot, "tmp", "tvq", "printer", "socket_printer")
        manager = self.background(block("export ALLUSERSPROFILE="), "printer-manager")
        self.wait_for("the printer socket", lambda: os.path.exists(printer), manager)
        sim = self.background(block("export TVQ_SYSROOT="), "phead-sim")
        prints = os.path.join(rs.sysroot, "tmp", "prints")
        self.wait_for("the simulator's output folder", lambda: os.path.isdir(prints), sim)
        out = self.run_block(w + block("P=$PWD"))
        self.assertNotIn("Error", out)
        self.assertEqual(statuses(out), ["OK", "OK"], out)  # 10000 and 10002
        self.assertEqual(sim.wait(60), 0)  # it ends at the print stop
        with open(os.path.join(rs.tmp, "phead-sim.out")) as f:
            summary = f.read()
        printed = int(re.search(r"printed=(\d+)", summary).group(1))
        self.assertGreater(printed, 0, summary)
        # Each label carries the next number from 00001 on, right of the template's
        # text; the store holds the first number not printed.
        rasters = printout_files(prints)
        self.assertEqual(len(rasters), printed)
        numbers = [trimmed({(x, y) for x, y in read_pbm(r)[2] if x >= 90}) for r in rasters]
        for i, shown in enumerate(numbers):
            self.assertEqual(shown, drawn(f"{i + 1:05d}"), f"label {i + 1}")
        self.assertEqual(out.splitlines()[-1], f'S1="{printed + 1}"', out)
        self.assertIsNone(manager.poll())  # the printer manager still runs
        # Its power-off counts the labels printed in the work statistics and ends it.
        p = ["P=$PWD/run/sysroot/tmp/tvq/printer/socket_printer"]
        out = self.run_block(p + block("python3 scripts/tvq-send.py --socket $P 30000"))
        self.assertEqual(manager.wait(60), 0)
        self.assertIn(f'<item name="MadePrintouts" value="{printed}"/>', out)
        for report in (("media", "iflash2", "Info", "InfoReport.xml"),
                       ("media", "iflash1", "InfoBackUp", "InfoReport.xml"),
                       ("media", "iflash2", "Info", "ServiceInfoReport.xml"),
                       ("home", "printer", "StorageDiskVar", "UserInfoReport.xml")):
            with open(os.path.join(rs.sysroot, *report)) as f:
                self.assertIn(f'<item name="MadePrintouts" value="{printed}"/>', f.read(), report)
        # The session's project opens on the simulated head the printer blocks made.
        opened = rs.web("CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=0 ProjectPath=demo.prj UserLevel=0")
        self.assertEqual(opened["Status"], "OK", opened)
        self.assertEqual(rs.web("CMD=1030")["ProjectPath"], "demo.prj")

        # Started again, the printer manager ends in order on SIGTERM.
        manager = self.background(block("export ALLUSERSPROFILE="), "printer-manager-again")
        pid_file = os.path.join(rs.sysroot, "tmp", "tvq", "run", "pid_printer-manager")
        self.wait_for("the printer manager", lambda: os.path.exists(pid_file) and listening(printer), manager)
        self.run_block(block("kill $(cat run/sysroot"))
        self.assertEqual(manager.wait(60), 0)
        self.assertFalse(os.path.exists(pid_file))
        # Everything the printer mode made is the account's.
        self.assertEqual(as_web_user("import os,sys,json; print(json.dumps(os.access(sys.argv[1], os.W_OK)))",
                                     os.path.join(rs.sysroot, "media", "iflash2", "Info")), True)

        # Logged out, and the session's user and group gone: administration is open again.
        answers = statuses(self.run_block(w + block("curl --data 'CMD=20402")))
        self.assertEqual(answers, ["OK"] * 3, answers)
        self.assertFalse(os.path.exists(os.path.join(rs.root, "tmp", "tvq_editor.lock")))
        with open(os.path.join(rs.root, "etc", "var", "Users.xml")) as f:
            self.assertNotIn("<User", f.read())
        self.assertEqual(rs.web("CMD=20403 id=g9 mode=add name=Next image=")["Status"], "OK")

        # One test, as the README runs it.
        out = self.run_block(block("cd build-test && ctest"), timeout=600)
        self.assertIn("100% tests passed", out)

        self.assertEqual(rs.stop(), [])

        # Starting over after every block leaves nothing in the checkout but the
        # clone's own (the test's outputs aside) and the new run/.
        self.run_block(block("E=run/AllUsers"))
        outputs = {f"run{i}.out" for i in range(1, rs.starts + 1)} | {
            name + ".out" for name in ("printer-manager", "phead-sim", "printer-manager-again")}
        self.assertEqual(sorted(set(os.listdir(rs.tmp)) - outputs), ["build-test", "run", "scripts"])
        self.assertEqual(os.listdir(rs.run), ["AllUsers"])

        self.assertEqual(sorted(set(b[0] for b in blocks) - ran), [])

    def test_batch_seconds_set_for_the_run_command_lower_the_web_batch_limit(self):
        rs = self.rs
        rs.start(env={"TVQ_BATCH_SECONDS": "2"})
        with open(os.path.join(rs.server, "conf", "httpd.conf")) as f:
            self.assertIn("SetEnv TVQ_BATCH_SECONDS 2\n", f.read())
        rs.login()
        self.assertEqual(rs.web("CMD=1001 Directory= Filename=base overwriteFile=0 ForceOpen=0 "
                                "CreateProjectDir=0 TemplatePath=Example%20label UserLevel=0")["Status"], "OK")
        csv = os.path.join(rs.root, "tmp", "editor", "tmp", "rows.csv")
        as_web_user("import sys; open(sys.argv[1], 'w').write(''.join(f'r{i};row {i};16\\n' for i in range(3000)))",
                    csv)
        status, body = rs.post("CSVFilePath=/editor/tmp/rows.csv Directory=Limited AlignToBottom=0",
                               path="/cgi-bin/batchgen", timeout=120)
        self.assertEqual(status, 200, body)
        with open(os.path.join(rs.root, "tmp", "editor", "tmp", "project_generator_results")) as f:
            results = f.read().splitlines()
        self.assertEqual(results[-1], "Completed!", results[-3:])
        self.assertTrue(results[-2].startswith("Stopped at the time limit:"), results[-3:])
        made = len(os.listdir(os.path.join(rs.root, "projects", "Limited")))
        self.assertLess(made, 3000 * 2)  # each project is a ".prj" and a ".prv"
        self.assertEqual(rs.stop(), [])


class StartOverTest(unittest.TestCase):
    """The README's start-over steps, as written, after a run as root and after a run
    as an ordinary account: the kept users and groups come back, and the run starts
    again on them."""

    def start_over(self, user):
        rs = RunScript(user=user)
        self.addCleanup(rs.close)
        rs.start()
        rs.login()
        self.assertEqual(rs.stop(), [])
        with open(README, encoding="utf-8") as f:
            steps = next(b for b in code_blocks(f.read()) if b[0].startswith("E=run/AllUsers"))
        env = {k: v for k, v in os.environ.items() if k not in ("ALLUSERSPROFILE", "TVQ_SYSROOT")}
        r = subprocess.run(rs.as_user(["bash", "-e", "-c", "\n".join(steps)]), cwd=rs.tmp, capture_output=True,
                           text=True, timeout=120, env=env)
        self.assertEqual(r.returncode, 0, f"{steps}\n{r.stdout}\n{r.stderr}")
        self.assertEqual(sorted(os.listdir(rs.run)), ["AllUsers"])  # the rest went
        # Nothing of it is left in the checkout beside run/ (the test's own outputs aside),
        # and a kept/ that a failed put-back leaves is no file for git to take.
        self.assertEqual([n for n in os.listdir(rs.tmp) if not re.fullmatch(r"run\d*\.out|run", n)], [])
        if os.path.exists(os.path.join(SOURCE_DIR, ".git")):
            ignored = subprocess.run(["git", "-C", SOURCE_DIR, "check-ignore", "-q", "--no-index",
                                      "kept/var/Users.xml"])
            self.assertEqual(ignored.returncode, 0)

        rs.start()
        # The kept users and groups: the README's admin logs in, and stays the strongest.
        self.assertEqual(rs.web("CMD=20450 id=1 password=secret forceLogin=0")["Status"], "OK")
        self.assertEqual(rs.web("CMD=20403 id=g2 mode=add name=Staff image=")["Status"], "OK")
        self.assertEqual(rs.web("CMD=1001 Directory= Filename=again overwriteFile=0 ForceOpen=0 CreateProjectDir=0 "
                                "TemplatePath=Example%20label UserLevel=0")["Status"], "OK")
        self.assertEqual(rs.stop(), [])
        return rs

    @unittest.skipIf(os.geteuid() != 0, "run.sh is tested as root")
    def test_as_root(self):
        rs = self.start_over(None)
        # What root put back is the manager's account's.
        for path in ("etc", "etc/static", "etc/static/Groups.xml", "etc/var", "etc/var/Users.xml"):
            self.assertEqual(os.stat(os.path.join(rs.root, path)).st_uid, WEB_UID, path)

    @unittest.skipIf(os.geteuid() != 0, "the ordinary account is taken from root")
    def test_as_an_ordinary_account(self):
        rs = self.start_over("nobody")
        uid = pwd.getpwnam("nobody").pw_uid
        for path in ("etc/static/Groups.xml", "etc/var/Users.xml"):
            self.assertEqual(os.stat(os.path.join(rs.root, path)).st_uid, uid, path)


if __name__ == "__main__":
    unittest.main()
