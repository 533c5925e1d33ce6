"""Locks held by another process past the web server's Timeout, through the real
Apache: the printer's message file, the users file (with a users and groups record
left to settle) and the clipboard's index. The message commands, the login and a
clipboard command each answer their JSON error, never the server's page, since
every lock wait of a web command ends by its one deadline; nothing is changed, and
once the locks are free the same commands work."""
import json
import os
import subprocess
import threading
import time
import unittest

from objectweb import LockedWeb
from test_printer_message_lock import LockHolder
from tvqgateway import BIN_DIR, GatewayTestCase

HELD_SECONDS = 70  # beyond the server's Timeout (60 s) and the command's deadline
NOTIX_POST = os.path.join(BIN_DIR, "notix_post")
E1100 = 5
CREATE = ("CMD=1001 Directory= Filename=Held overwriteFile=1 ForceOpen=1 CreateProjectDir=0 "
          "TemplatePath=Example%20label UserLevel=5")
COMMANDS = {
    "messages": "CMD=20010",
    "confirm": "CMD=20011",
    "login": "CMD=20450 id=1 password=pw forceLogin=0 RemoteAddr=x",
    "copy": "CMD=21000",
}
BUSY = {
    "messages": {"Status": "Error", "EditorMessages": [], "PrinterMessages": []},
    "confirm": {"Status": "Error"},
    "login": {"Status": "Error"},
    "copy": {"Status": "Error"},
}


def read(path):
    with open(path, "rb") as f:
        return f.read()


class HeldLocksTest(LockedWeb, GatewayTestCase):
    def path(self, *parts):
        return os.path.join(self.m.root, *parts)

    def test_commands_answer_their_error_while_files_stay_locked(self):
        printer_msg = self.path("tmp", "printer", "printer.msg")
        users = self.path("etc", "var", "Users.xml")
        index = self.path("tmp", "editor", "clipboard", "clipboard.tmp")
        record = self.path("etc", "var", "UsersGroups.intent")
        os.makedirs(os.path.dirname(printer_msg), exist_ok=True)
        subprocess.run([NOTIX_POST, self.path("bin", "Notix.dll"), self.m.root, printer_msg, str(E1100)],
                       check=True, capture_output=True, timeout=60)
        # A selection to copy, and a users and groups change that a kill cut short.
        self.assertEqual(self.gw.command(CREATE), {"Status": "OK"})
        self.assertEqual(self.gw.command("CMD=1400 PosX=0 PosY=0 VF_TYPE=0")["Status"], "OK")
        with open(record, "w") as f:
            f.write("TVQ-Intent 1\n")
        before = {p: read(p) for p in (printer_msg, users)}
        printer_log = self.path("log", "printer.log")
        log_before = read(printer_log) if os.path.exists(printer_log) else b""

        answers = {}

        def send(name):
            answers[name] = self.gw.post(COMMANDS[name], timeout=300)

        holder = LockHolder(self.m, printer_msg, users, index)
        held = time.monotonic()
        try:
            threads = [threading.Thread(target=send, args=(name,)) for name in COMMANDS]
            for t in threads:
                t.start()
            time.sleep(max(0.0, held + HELD_SECONDS - time.monotonic()))
        finally:
            holder.release()
        for t in threads:
            t.join(300)
            self.assertFalse(t.is_alive())

        for name, (status, data) in answers.items():
            with self.subTest(name):
                self.assertEqual(status, 200, data[:300])
                self.assertEqual(json.loads(data), BUSY[name])
        self.assertEqual({p: read(p) for p in before}, before)
        self.assertEqual(read(printer_log) if os.path.exists(printer_log) else b"", log_before)
        self.assertFalse(os.path.exists(index))

        # The locks free: the same commands get through.
        answer = self.gw.command("CMD=20010")
        self.assertEqual(answer["Status"], "OK", (answer, self.gw.log()[-3000:]))
        self.assertEqual([m["ID"] for m in answer["PrinterMessages"]], ["E1100"])
        self.assertEqual(self.gw.command("CMD=20011"), {})
        self.assertEqual(read(printer_msg), b"")
        self.assertIn(b'ID="E1100"', read(printer_log))
        self.assertEqual(self.gw.command(COMMANDS["login"]), {"Status": "Error:Bad data"})
        self.assertFalse(os.path.exists(record))
        self.assertEqual(self.gw.command(COMMANDS["copy"]), {"Status": "OK", "ElementsCount": 1})


if __name__ == "__main__":
    unittest.main()
