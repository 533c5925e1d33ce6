"""A printer posting at a full message file for a long time: the standard output
and error files stay small, the file stays capped and whole, and the main log
hears of the full file once per episode."""
import os
import sys
import unittest
import xml.etree.ElementTree as ET

from printermanager import PrinterManager

FULL_NOTE = "holds 1000 messages: the oldest make room"
DROPPED_NOTE = "oldest message(s) were dropped while it was full"


def full_file(count):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<TVQ_Messages>"]
    lines += [f'  <Msg Type="W" ID="W1111" Priority="2" Time="5" Text="t" UID="{uid}"/>'
              for uid in range(1, count + 1)]
    return "\n".join(lines + ["</TVQ_Messages>", ""])


class MessageFlood(unittest.TestCase):
    def test_five_thousand_posts_at_a_full_file_leave_stdout_and_stderr_small(self):
        with PrinterManager() as m:
            # A first start: the work folder is made before the redirection.
            self.assertFalse(os.path.exists(m.workdir))
            m.start()
            self.assertTrue(os.path.isfile(m.stdout_log))
            self.assertTrue(os.path.isfile(m.stderr_log))
            # Full, as after months without a confirmation (replaced whole, as a writer does).
            with open(m.msg_path + ".new", "w") as f:
                f.write(full_file(1000))
            os.replace(m.msg_path + ".new", m.msg_path)
            start_out, start_err = os.path.getsize(m.stdout_log), os.path.getsize(m.stderr_log)
            # Each open of a missing project posts E1003. The main log rotates meanwhile
            # (it keeps the newest two files): the note is looked for early, and
            # never again in the same episode.
            for i in range(5000):
                m.send("CMD=11010", f"ProjectPath=projects/missing{i % 2}")
                if i == 100:
                    self.assertEqual(m.log().count(FULL_NOTE), 1)
            grown = (os.path.getsize(m.stdout_log) - start_out, os.path.getsize(m.stderr_log) - start_err)
            self.assertLess(os.path.getsize(m.stdout_log), 4096, m.stdout())
            self.assertLess(os.path.getsize(m.stderr_log), 4096)
            self.assertEqual(grown, (0, 0), m.stdout())

            messages = m.messages()
            uids = [int(x["UID"]) for x in messages]
            self.assertLessEqual(len(messages), 1000)
            self.assertGreaterEqual(len(messages), 900)
            self.assertEqual(uids, list(range(6001 - len(uids), 6001)))  # the newest, in order
            self.assertEqual({x["ID"] for x in messages}, {"E1003"})
            logs = m.log() + m._read(m.log_path + ".01")
            self.assertGreater(len(logs), 200000)  # rotated since the note
            self.assertEqual(logs.count(FULL_NOTE), 0)
            self.assertEqual(logs.count(DROPPED_NOTE), 0)

            # Emptied, as the gateway confirms: the episode ends with its count, and
            # the next one is noted again.
            os.truncate(m.msg_path, 0)
            m.send("CMD=11010", "ProjectPath=projects/missing0")
            self.assertEqual([x["UID"] for x in m.messages()], ["6001"])
            self.assertEqual(m.log().count(DROPPED_NOTE), 1)
            self.assertIn("(Notix) " + m.msg_path + ": ", m.log())
            ET.parse(m.msg_path)
            self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
