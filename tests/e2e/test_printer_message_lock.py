"""A printer manager with a warning to post while another process holds the
message file's lock (as the gateway does while it reads or empties the file): its
commands are answered and the line prints on; once the lock is free the warning
is posted, once."""
import os
import subprocess
import unittest

from test_printer_cycle import END, CycleCase, Simulator
from test_printer_line import LABEL
from tvqgateway import PROBE

WAITING_NOTE = "its lock is taken by another process; changes wait for it"


class LockHolder:
    """gateway_probe holding the locks of the files, as the gateway takes them, until
    it is let go."""

    def __init__(self, m, *files):
        env = dict(os.environ, ALLUSERSPROFILE=m.profile)
        self.proc = subprocess.Popen([PROBE, "hold", *files], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "held":
            self.release()
            raise AssertionError("locks not held: " + self.proc.stderr.read())

    def release(self):
        self.proc.stdin.close()
        self.proc.wait(60)
        self.proc.stdout.close()
        self.proc.stderr.close()


class HeldMessageFile(CycleCase):
    def test_a_held_message_file_stops_neither_commands_nor_the_line(self):
        self.open(LABEL)
        holder = LockHolder(self.m, self.m.msg_path)
        try:
            sim = Simulator(self.m, "--interval-ms", "10", "--count", "600")
            self.assertEqual(self.send("CMD=10000"), END)
            printed = sim.printouts()
            self.event(16)  # a warning to post: W99200
            # Commands are answered from the moment the warning is posted, and labels
            # are printed, while the lock stays taken.
            probes = 0
            while sim.printouts() < printed + 100 or probes < 20 or WAITING_NOTE not in self.m.log():
                self.assertEqual(self.send("CMD=35000"), END)  # each exchange has its own hang guard
                probes += 1
                self.assertLess(probes, 100000)
            self.assertNotIn("W99200", self.codes())
        finally:
            holder.release()
        # Posted once the lock is free: in order before the barrier's own post.
        self.barrier()
        self.assertEqual(self.codes().count("W99200"), 1)
        counts = self.finish(sim, 600)
        self.assertEqual(counts["printed"], "600", counts)
        self.expect_counters(sim.rasters(), 600)
        self.assertEqual(self.codes().count("W99200"), 1)


if __name__ == "__main__":
    unittest.main()
