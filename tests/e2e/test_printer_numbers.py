"""No number printed twice, whatever the operator does: a second start while
printing (the command, the web start through the gateway, the driver's event
10000), port data in the moment before a stop, and the first run of a
text-file field that continues where it stopped. Each label holds a counter
and a text-file field that both continue from the store file; after every
answered stop the store holds the first value of each that the head has not
printed."""
import os
import random
import signal
import socket
import unittest
import xml.etree.ElementTree as ET

from test_gateway_printer_mode import link_printer_folder
from test_printer_cycle import (COUNTER as CYCLE_COUNTER, END, CycleCase, Simulator, buffer_dots, drawn, project,
                                read_pbm, signal_to, trimmed, wait_for)
from printermanager import PrinterManager
from printersocketstandin import WebRunner

# Object 0 (the one the web start's reset names): the cycle tests' counter,
# continuing from the store.
COUNTER = CYCLE_COUNTER.replace('StartMode_1="2"', 'StartMode_1="3"')
# One line of "projects/lines.txt" per label, continuing from the store.
TEXT_FILE = """  <Object ObjectType="TextObject" ObjectName="Lines" x="120" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="TxtFile" UniqeID="VFtxt" FilePath="projects/lines.txt" LineCount="1"
                      LineMax="0" LineStep="1" LineStartVal="1" StartMode="1"/>
  </Object>
"""
# A port field printed with or without data (double buffering goes off).
PORT = 5006
PORT_FIELD = """  <Object ObjectType="TextObject" ObjectName="Port" x="240" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="ComPort" UniqeID="VFcom" Port="Socket{n}" CommunicationType="2"
                      FormattingString="%s" ReadyToPrintAfter="13" NoDataAction="1"/>
  </Object>
""".format(n=PORT - 5000)
LINES = 5000
SHAPES = {drawn(str(v)): v for v in range(0, LINES + 1)}
PATH = "projects/n.prj"
RESTARTED = "PRINT START while printing"
KEPT = "P_VF_RESET while printing"


def columns(dots, lo, hi):
    return trimmed({(x, y) for x, y in dots if lo <= x < hi})


def label_values(dots):
    """(counter, line) a label shows (None where no whole number)."""
    return SHAPES.get(columns(dots, 0, 100)), SHAPES.get(columns(dots, 120, 240))


class Numbers(CycleCase):
    objects = (COUNTER, TEXT_FILE)
    stored_before = (100, 50)  # counter and line the first run starts at; None: no store file

    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True, setup=link_printer_folder)
        with open(os.path.join(self.m.root, "projects", "lines.txt"), "w") as f:
            f.write("".join(f"{i}\n" for i in range(1, LINES + 1)))
        with open(os.path.join(self.m.root, PATH), "w") as f:
            f.write(project(*self.objects, width=360))
        if self.stored_before:
            self.write_store(*self.stored_before)
        self.m.start()
        self.assertEqual(self.send("CMD=11010", f"ProjectPath={PATH}"), END)
        self.sim = None

    def tearDown(self):
        if self.sim:
            self.sim.proc.terminate()
            self.sim.finish()
        super().tearDown()

    def store_path(self):
        return os.path.join(self.m.root, "StorageDiskVar", "projects", "n.sav")

    def write_store(self, counter, line):
        os.makedirs(os.path.dirname(self.store_path()), exist_ok=True)
        with open(self.store_path(), "w") as f:
            f.write(f'<?xml version="1.0"?>\n<VF_Stored><VFcnt S1="{counter}"/><VFtxt Val="{line}"/></VF_Stored>\n')

    def stored(self):
        """(counter, line) of the store file."""
        root = ET.parse(self.store_path()).getroot()
        return int(root.find("VFcnt").get("S1")), int(root.find("VFtxt").get("Val"))

    # ---- the head: the simulator, one run after another
    def head(self):
        self.sim = Simulator(self.m, "--interval-ms", "10", "--stay")
        return self.sim

    def printed(self):
        """(counter, line) of every printout so far, in print order."""
        return [label_values(read_pbm(p)[2]) for p in self.sim.rasters()]

    def print_until(self, n):
        wait_for(lambda: self.sim.printouts() >= n, timeout=60, what=f"{n} printouts")

    def stop(self):
        """An answered stop: the store holds what follows the last printout."""
        self.assertEqual(self.send("CMD=10002"), END)
        printed = self.printed()
        self.assertNotIn(None, [v for label in printed for v in label], "a torn or blank label")
        counter, line = printed[-1]
        self.assertEqual(self.stored(), (counter + 1, line + 1), f"after {printed[-3:]}")
        return printed

    def assert_printed_once(self, printed, first):
        """Both fields run on from `first` without a repeat or a gap."""
        self.assertEqual(printed, [(first[0] + i, first[1] + i) for i in range(len(printed))])


class SecondStart(Numbers):
    def test_a_second_start_while_printing_goes_on(self):
        """20 runs, each started by command and started again while printing,
        in turn by the command, the web start (its reset, then 10000) and the
        driver's event: the line goes on with the next numbers."""
        web = WebRunner(self.m)

        def by_command():
            self.assertEqual(self.send("CMD=10000"), END)

        def by_web():
            self.assertEqual(web.run("CMD=10000 forcePrint=1"), [("Status", "OK")])

        def by_driver():
            self.event(10000)
            self.barrier()  # handled in order, before the event that follows

        ways = [by_command, by_web, by_driver]
        rng = random.Random(int(os.environ.get("TVQ_START_SEED", "50")))
        self.head()
        for run in range(20):
            self.assertEqual(self.send("CMD=10000"), END)
            self.print_until(self.sim.printouts() + rng.randint(2, 10))
            ways[run % 3]()
            self.print_until(self.sim.printouts() + rng.randint(2, 10))
            printed = self.stop()
            self.assert_printed_once(printed, self.stored_before)
        # Every second start was one, and every web start's reset was refused.
        log = self.m.log()
        self.assertEqual(log.count(RESTARTED), 20)
        self.assertEqual(log.count(KEPT), len(range(1, 20, 3)))


class FirstRunOfATextFile(Numbers):
    stored_before = None

    def test_next_run_starts_at_the_first_line_not_printed(self):
        """Nothing stored: the first run prints from line 1 and stores the line
        after its last one, as every later run does; five times over."""
        rng = random.Random(int(os.environ.get("TVQ_START_SEED", "53")))
        self.head()
        for attempt in range(5):
            if os.path.exists(self.store_path()):
                os.remove(self.store_path())
                # The fields are made anew from the project, with nothing stored.
                self.assertEqual(self.send("CMD=11010", f"ProjectPath={PATH}"), END)
            begin = self.sim.printouts()
            for run in range(2):
                self.assertEqual(self.send("CMD=10000"), END)
                self.print_until(self.sim.printouts() + rng.randint(2, 10))
                printed = self.stop()[begin:]
                self.assertEqual(printed[0][1], 1, f"attempt {attempt}")
                self.assertEqual([line for _, line in printed], list(range(1, len(printed) + 1)),
                                 f"attempt {attempt}, run {run}")


class PortDataBeforeAStop(Numbers):
    """The test plays the head: it takes a label (PrintReady 2), prints it
    (PrintReady 0) and signals; the last label of a run is taken without its
    signal handled, port data arrives, then the stop."""
    objects = (COUNTER, TEXT_FILE, PORT_FIELD)

    def take(self, buffer, printed):
        """The head takes the label in `buffer`; `printed`: and prints it."""
        wait_for(lambda: self.m.word(f"PrintReady{buffer}") == 1, what=f"buffer {buffer} ready")
        self.m.set_word(f"PrintReady{buffer}", 2)
        label = label_values(buffer_dots(self.m, buffer, 240))
        if printed:
            self.m.set_word(f"PrintReady{buffer}", 0)
        self.m.set_word("CurrentBuffor", buffer)
        return label

    def test_store_after_port_data_at_a_stop(self):
        """60 runs of 1 to 5 printouts: the last label taken (being printed or
        printed), port data, a stop: the store is the last printed + 1."""
        rng = random.Random(int(os.environ.get("TVQ_START_SEED", "52")))
        port = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        self.addCleanup(port.close)
        printed = []
        for run in range(60):
            self.assertEqual(self.send("CMD=10000"), END)
            n = rng.randint(1, 5)
            for i in range(n):
                last = i == n - 1
                printed.append(self.take(i % 2, not last or rng.random() < 0.5))
                if not last:
                    signal_to(self.m, signal.SIGUSR1)
            port.sendall(str(rng.randrange(100, 999)).encode() + b"\r")
            # Time for the port data to be handled before the stop comes.
            self.barrier()
            self.m.set_word(f"PrintReady{(n - 1) % 2}", 0)  # the head ends its printout, then stops
            self.assertEqual(self.send("CMD=10002"), END)
            self.assertNotIn(None, [v for label in printed for v in label], "a torn or blank label")
            counter, line = printed[-1]
            self.assertEqual(self.stored(), (counter + 1, line + 1), f"run {run}, printed {printed[-n:]}")
        self.assert_printed_once(printed, self.stored_before)


if __name__ == "__main__":
    unittest.main()
