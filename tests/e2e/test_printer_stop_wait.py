"""A print stop with the simulated head held (SIGSTOP), dead but not reaped, or
alive and silent: the stop ends and is answered, another client is answered
too, and every number is printed exactly once. The events show the order; how
long each stop takes is measured by bench/stop_wait.py."""
import os
import signal
import subprocess
import unittest
import xml.etree.ElementTree as ET

from printermanager import process_state
from test_printer_cycle import END, CycleCase, Simulator, counter_values, wait_for
from test_printer_line import LABEL
from tvqmanager import read_answer, request


class StopWait(CycleCase):
    sim = None

    def tearDown(self):
        if self.sim and self.sim.proc.poll() is None:
            os.kill(self.sim.proc.pid, signal.SIGCONT)
            self.sim.proc.kill()
        if self.sim:
            self.sim.proc.communicate()
        super().tearDown()

    def start_line(self):
        self.open(LABEL)
        sim = self.sim = Simulator(self.m, "--interval-ms", "10", "--count", "100000")
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: self.m.word("MadePrintouts") >= 20, timeout=120, what="20 printouts")
        return sim

    def hold(self, sim):
        os.kill(sim.proc.pid, signal.SIGSTOP)
        wait_for(lambda: process_state(sim.proc.pid) == "T", what="the simulator held")

    def stop_and_report(self):
        """A stop and a statistics report from two clients, both sent before
        either answer is read: the two answers."""
        stop, report = self.m.connect(), self.m.connect()
        try:
            stop.sendall(request("CMD=10002"))
            report.sendall(request("CMD=30030", "ReportCmd=8"))
            return read_answer(stop), read_answer(report)
        finally:
            stop.close()
            report.close()

    def stored(self):
        path = os.path.join(self.m.root, "StorageDiskVar", "projects", "c.sav")
        return int(ET.parse(path).getroot().find("VFcnt").get("S1"))

    def printed_values(self, sim):
        values = counter_values(sim.rasters(), range(1, 3000))
        self.assertEqual(values, list(range(1, len(values) + 1)), "printed out of step or twice")
        return values

    def test_held_head(self):
        sim = self.start_line()
        self.hold(sim)
        stop, report = self.stop_and_report()
        self.assertEqual((stop, report[-len(END):]), (END, END))
        # Both answered while the head is still held: the stop did not wait for it.
        self.assertEqual(process_state(sim.proc.pid), "T")
        os.kill(sim.proc.pid, signal.SIGCONT)
        counts = sim.finish()  # continued, it acts on the stop before it prints again
        values = self.printed_values(sim)
        self.assertEqual(int(counts["printed"]), len(values), counts)
        self.assertEqual(self.stored(), len(values) + 1)

    def test_dead_head_not_reaped(self):
        sim = self.start_line()
        os.kill(sim.proc.pid, signal.SIGKILL)
        wait_for(lambda: process_state(sim.proc.pid) == "Z", what="the simulator dead")
        made = self.m.word("MadePrintouts")  # the stop moves it to the statistics
        stop, report = self.stop_and_report()
        self.assertEqual((stop, report[-len(END):]), (END, END))
        self.assertEqual(process_state(sim.proc.pid), "Z")  # not reaped meanwhile
        sim.proc.wait()
        self.printed_values(sim)
        # The store follows every printout; the one label a dead head may hold
        # (taken, never printed) is a gap, never a repeat.
        self.assertIn(self.stored() - 1, (made, made + 1))

    def test_silent_head_until_the_limit(self):
        """The page names a live process that never acts on the stop (the
        simulator held behind it): the stop goes on at its limit."""
        sim = self.start_line()
        self.hold(sim)
        silent = subprocess.Popen(["sleep", "600"])
        try:
            self.m.set_word("DriverPid", silent.pid)
            stops = self.m.word("StopsDone")
            stop, report = self.stop_and_report()
            self.assertEqual((stop, report[-len(END):]), (END, END))
            self.assertEqual(process_state(silent.pid), "S")
            self.assertEqual(self.m.word("StopsDone"), stops)  # no one answered it
        finally:
            silent.kill()
            silent.wait()
        os.kill(sim.proc.pid, signal.SIGCONT)
        sim.finish()
        values = self.printed_values(sim)
        self.assertEqual(self.stored(), len(values) + 1)


if __name__ == "__main__":
    unittest.main()
