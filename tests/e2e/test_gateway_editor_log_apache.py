"""The editor log with the real manager: logouts that anyone may send with huge
values full of line breaks and escape sequences append one bounded, control-free
line each, under the manager's own size rule (1,000 straight to the gateway, the
rotation and a planted link through Apache); and the log's answer through Apache
names the manager's failed files relative to the data root."""
import os
import re
import unittest
from concurrent.futures import ThreadPoolExecutor

from loginfixtures import run_as
from tvqgateway import GatewayTestCase
from tvqmanager import END

LIMIT = 200000         # the log's rotation size
VALUE_LIMIT = 256      # bytes of one client value in a log line
LINE_MAX = len("----------- User ") + VALUE_LIMIT + len(" logged out at ") + VALUE_LIMIT + len(" ------------\n")
CLIENTS = 8
# Controls and escape sequences (18 bytes), then text: 262 bytes, 284 URL-encoded.
BLOCK_SENT = "%0A%0D%1B[2J%0B%0C%7F%C2%9B%09%1B]0;t%07" + "x" * 244
BLOCK = "\n\r\x1b[2J\v\f\x7f\u009b\t\x1b]0;t\x07" + "x" * 244
BLOCKS = 229  # about 60 KB of UserLogin
CONTROL = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")


def log_value(text):
    """A value as the log shows it: controls as "?", cut at VALUE_LIMIT bytes."""
    out = b""
    for ch in text:
        piece = b"?" if ord(ch) < 0x20 or 0x7F <= ord(ch) <= 0x9F else ch.encode()
        if len(out) + len(piece) > VALUE_LIMIT:
            break
        out += piece
    return out


def logout(i):
    """The request of logout i and the log line it must give."""
    login_sent, login = f"u{i:04d}" + BLOCK_SENT * BLOCKS, f"u{i:04d}" + BLOCK * BLOCKS
    date_sent, date = f"2026-12-15%0A%1B[31m{i}", f"2026-12-15\n\x1b[31m{i}"
    body = f"CMD=20451 UserLogin={login_sent} LogoutDate={date_sent} ForceLogout=1"
    line = b"----------- User " + log_value(login) + b" logged out at " + log_value(date) + b" ------------\n"
    return body, line


def read(path):
    with open(path, "rb") as f:
        return f.read()


class EditorLogCase(GatewayTestCase):
    def setUp(self):
        self.log = os.path.join(self.m.root, "log", "editor.log")
        self.rotated = self.log + ".01"

    def tearDown(self):
        self.assertNotIn("Sanitizer", self.gw.log())
        self.assertIsNone(self.m.proc.poll())


class LogoutLinesTest(EditorLogCase):
    def assert_within_rule(self, expected, clients):
        """The log and its rotated copy: each within the size rule (at most a line per
        client beyond the limit), every logout line one whole expected line, once,
        and no control character anywhere. The logout lines."""
        log, rotated = read(self.log), read(self.rotated)
        self.assertLessEqual(len(log), LIMIT + clients * LINE_MAX)
        self.assertGreater(len(rotated), LIMIT)
        self.assertLessEqual(len(rotated), LIMIT + clients * LINE_MAX)
        logouts = [l + b"\n" for l in (rotated + log).split(b"\n")[:-1] if l.startswith(b"----------- User ")]
        self.assertLessEqual(set(logouts), set(expected))
        self.assertEqual(len(logouts), len(set(logouts)))
        self.assertTrue(all(len(l) <= LINE_MAX for l in logouts))
        self.assertIsNone(CONTROL.search(rotated + log))
        return logouts

    def test_logouts_keep_the_log_bounded_and_line_true(self):
        requests = [logout(i) for i in range(1000)]
        self.assertTrue(all(59000 < len(body) <= 65535 for body, _ in requests))
        # 1,000 logouts straight to the gateway, as Apache runs it (the same program,
        # environment and body; without the leak check at exit, which costs most).
        with ThreadPoolExecutor(CLIENTS) as pool:
            answers = list(pool.map(lambda r: run_as(self.m, r[0], leaks=False), requests))
        self.assertEqual(answers, [[["Status", "OK"]]] * 1000)
        logouts = self.assert_within_rule([line for _, line in requests], CLIENTS)
        self.assertGreater(len(logouts), LIMIT // LINE_MAX)

        # Through Apache, one after another: the logout that takes the log past the
        # limit is written whole, then the log moves to ".01" and begins anew.
        with open(self.log, "ab") as f:
            f.write(b"p" * (LIMIT - os.path.getsize(self.log) - 1) + b"\n")
        padded = read(self.log)
        more = [logout(i) for i in range(1000, 1010)]
        for body, _ in more:
            self.assertEqual(self.gw.command(body), {"Status": "OK"})
        self.assertEqual(read(self.rotated), padded + more[0][1])
        self.assertEqual(read(self.log), b"".join(line for _, line in more[1:]))
        self.assert_within_rule([line for _, line in requests + more], 1)
        rotated = read(self.rotated)

        # A link planted at the log is neither written through nor moved.
        canary = os.path.join(self.m.tmp, "canary")
        with open(canary, "wb") as f:
            f.write(b"kept\n")
        os.remove(self.log)
        os.symlink(canary, self.log)
        try:
            for body, _ in more[:3]:
                self.assertEqual(self.gw.command(body), {"Status": "OK"})
            self.assertEqual(read(canary), b"kept\n")
            self.assertTrue(os.path.islink(self.log))
            self.assertEqual(read(self.rotated), rotated)
        finally:
            os.remove(self.log)


# A manager of its own: the test above moves the log away under the manager.
class ReadLogTest(EditorLogCase):
    def test_read_log_names_failed_files_relative_to_the_data_root(self):
        root = self.m.root
        self.assertEqual(self.m.send("CMD=1000", "ProjectPath=projects/LogPaths/P"), END)
        # Names the manager cannot write over: non-empty folders.
        work = os.path.join(root, "tmp", "editor", "Project.tmp")
        project = os.path.join(root, "projects", "LogPaths", "P.prj")
        for path in (work, project):
            os.remove(path)
            os.makedirs(os.path.join(path, "blocker"))
        # The object is made; its work file is not written: the answer says so, and
        # so does the message (its own file can be written).
        self.assertEqual(self.m.send("CMD=1400", "POS=4 4"),
                         b"Status=Error:NotWritten\nNotWritten=Project.tmp\n" + END)
        texts = [msg.get("Text", "") for msg in self.m.messages() if msg.get("ID") == "E10108"]
        self.assertEqual(len(texts), 1, self.m.messages())
        self.assertTrue(texts[0].endswith(" File: Project.tmp"), texts)
        self.assertTrue(self.m.send("CMD=1020").startswith(b"Status=Error"))
        # The log keeps the full paths.
        log = read(self.log).decode()
        for path in (work, project):
            self.assertIn(path, log)

        message = self.gw.command("CMD=20020 logFile=editor")["Message"]
        for spelling in {root, os.path.realpath(root)}:
            self.assertNotIn(spelling, message)
        self.assertIn("cannot write file: tmp/editor/Project.tmp\n", message)
        # A folder now stands where the project was read from: the save is refused as one
        # over another writer's file.
        self.assertIn("not saved: projects/LogPaths/P.prj\n", message)


if __name__ == "__main__":
    unittest.main()
