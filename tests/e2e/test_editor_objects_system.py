"""The maintenance and message commands over the real editor socket: 30010 runs only
the gateway's fixed command lines (through stand-in programs under TVQ_SYSROOT),
3100 and 3101 remove messages, 30020 writes the main log."""
import os
import stat
import sys
import time
import unittest

from objectfiles import alive, children, read_bytes
from tvqmanager import END, SharedManagerTest

OK = b"Status=OK\n" + END
ERROR = b"Status=Error\n" + END

# Records its name and arguments, then ends with the status its ".status" file
# names (0 without one). With a ".sleep" file it first waits on a child.
STAND_IN = """#!/bin/sh
log="$TVQ_SYSROOT/calls.log"
printf '%s' "$(basename "$0")" >> "$log"
for a in "$@"; do printf ' [%s]' "$a" >> "$log"; done
echo >> "$log"
if [ -f "$0.sleep" ]; then
  echo $$ > "$TVQ_SYSROOT/standin.pid"
  sleep 5 &
  echo $! > "$TVQ_SYSROOT/sleeper.pid"
  wait
fi
if [ -f "$0.status" ]; then exit "$(cat "$0.status")"; fi
exit 0
"""
PROGRAMS = ["bin/date", "sbin/hwclock", "root/factory/lcd-calibration", "usr/bin/fbgrab"]


def install_stand_ins(m):
    for program in PROGRAMS:
        path = os.path.join(m.sysroot, program)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(STAND_IN)
        os.chmod(path, stat.S_IRWXU)


class SystemCommandTest(SharedManagerTest):
    manager_setup = install_stand_ins

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.calls_log = os.path.join(cls.m.sysroot, "calls.log")

    def system(self, command):
        return self.m.send("CMD=30010", f"Command={command}")

    def calls(self):
        return (read_bytes(self.calls_log) or b"").decode()

    def program(self, name):
        return os.path.join(self.m.sysroot, name)

    def test_allowed_lines_run_their_program_and_answer_its_status(self):
        cases = [
            ("date 013109052025.03", "bin/date", "date [013109052025.03]"),
            ("'hwclock -w'", "sbin/hwclock", "hwclock [-w]"),
            ("hwclock -w", "sbin/hwclock", "hwclock [-w]"),
            ("/root/factory/lcd-calibration", "root/factory/lcd-calibration", "lcd-calibration"),
            ("fbgrab /tmp/tvq/editor/test.png", "usr/bin/fbgrab",
             f"fbgrab [{self.m.sysroot}/tmp/tvq/editor/test.png]"),
        ]
        for command, program, line in cases:
            for status, answer in ((0, OK), (3, ERROR), (0, OK)):
                with self.subTest(command=command, status=status):
                    with open(self.program(program) + ".status", "w") as f:
                        f.write(str(status))
                    before = self.calls()
                    self.assertEqual(self.system(command), answer)
                    self.assertEqual(self.calls(), before + line + "\n")
        self.assertEqual(children(self.m.proc.pid), [])

    def test_other_lines_run_nothing(self):
        marker = os.path.join(self.m.sysroot, "pwned")
        refused = [
            f"date 013109052025.03; touch {marker}",
            f"date 013109052025.03 && touch {marker}",
            f"hwclock -w; touch {marker}",
            f"hwclock -w | touch {marker}",
            f"$(touch {marker})",
            f"`touch {marker}`",
            f"/root/factory/lcd-calibration {marker}",
            f"fbgrab {marker}",
            "fbgrab /tmp/tvq/editor/../../../etc/passwd",
            "date 0131090520.03",
            "date now",
            "date",
            "hwclock -s",
            "hwclock -w ",
            "sleep 5",
            f"touch {marker}",
            "/bin/sh",
            "",
        ]
        before = self.calls()
        for command in refused:
            with self.subTest(command=command):
                self.assertEqual(self.system(command), ERROR)
                self.assertEqual(children(self.m.proc.pid), [])
        self.assertEqual(self.calls(), before)
        self.assertFalse(os.path.exists(marker))
        self.assertIn('(Editor Manager) ERROR: ED_SYSTEM_COMMAND - command not allowed: "sleep 5"', self.m.log())

    def test_action_past_the_time_limit_is_stopped_with_its_children(self):
        program = self.program("root/factory/lcd-calibration")
        with open(program + ".sleep", "w"):
            pass
        try:
            self.assertEqual(self.system("/root/factory/lcd-calibration"), ERROR)
        finally:
            os.remove(program + ".sleep")
        pids = [int(read_bytes(os.path.join(self.m.sysroot, f)).decode()) for f in ("standin.pid", "sleeper.pid")]
        deadline = time.monotonic() + 5
        while any(alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(any(alive(p) for p in pids))
        self.assertEqual(children(self.m.proc.pid), [])
        # The manager goes on serving.
        self.assertEqual(self.system("hwclock -w"), OK)


class MessageAndLogTest(SharedManagerTest):
    def post_e1100(self, count):
        # Commands that need a project post E1100 when none is open.
        for _ in range(count):
            self.assertEqual(self.m.send("CMD=1100"), ERROR)
        return [msg["UID"] for msg in self.m.messages()]

    def test_confirm_removes_one_message_or_all(self):
        uids = self.post_e1100(3)
        self.assertEqual(len(uids), 3)
        text = self.m.messages()[1].get("Text", "")
        self.assertTrue(text)
        self.assertEqual(self.m.send("CMD=3100", f"UID={uids[1]}"), END)
        self.assertEqual([msg["UID"] for msg in self.m.messages()], [uids[0], uids[2]])
        self.assertIn("(Editor Manager)" + text + "\n", self.m.log())
        self.assertEqual(self.m.send("CMD=3100", "UID=0"), END)
        self.assertEqual(self.m.messages(), [])
        self.assertIn("(Editor Manager) All messages were confirmed as read\n", self.m.log())

    def test_remove_type(self):
        cases = [("2", 2), ("3", 2), ("1", 0), ("0", 0)]  # warnings, information, errors, all
        for value, left in cases:
            with self.subTest(type=value):
                self.m.send("CMD=3100", "UID=0")
                self.post_e1100(2)
                self.assertEqual(self.m.send("CMD=3101", f"Type={value}"), END)
                self.assertEqual(len(self.m.messages()), left)
                self.assertIn(f"(Printer Manager) Removed all messages type: {value}\n", self.m.log())

    def test_log_message(self):
        self.assertEqual(self.m.send("CMD=30020", "Msg=Gateway note: 'quoted' text"), END)
        self.assertIn(": Gateway note: 'quoted' text\n", self.m.log())


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
