"""A printer-mode manager killed (SIGKILL) in the middle of its saves: the
counters of one store file stay in step, and the work statistics lose and
double no printout. The print-head simulator prints throughout."""
import os
import random
import subprocess
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from printermanager import PrinterManager, wait_for
from test_printer_cycle import END, SIM, counter_values, printout_files, project as label
from tvqmanager import read_answer, request

ITEM = "/TVQ_PrinterStatistics/Basic_Statistics/item[@name='MadePrintouts']/@value"

TEXT_COUNTER = """  <Object ObjectType="TextObject" ObjectName="T{i}" x="{x}" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="Counter" UniqeID="VFc{i}" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="1" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
BARCODE_COUNTER = """  <Object ObjectType="BarcodeObject" ObjectName="B{i}" x="240" y="{y}" w="240" h="20" AutoSize="0"
          Text="" BarcodeID="In:20" Signature="0">
    <VariableFManager VarFManType="Counter" UniqeID="VFc{i}" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="1" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
FIELDS = 8


def project():
    """Eight counters of one sequence, continuing from the store file: text and
    barcode objects in turn."""
    return label(*(TEXT_COUNTER.format(i=i, x=50 * (i // 2)) if i % 2 == 0 else
                   BARCODE_COUNTER.format(i=i, y=24 * (i // 2)) for i in range(FIELDS)), width=520, height=96)


class Simulator:
    """The print head, triggering every 10 ms until the manager is gone."""

    def __init__(self, m):
        self.proc = subprocess.Popen([SIM, "run", m.sysroot, "--interval-ms", "10", "--timeout", "120"],
                                     stdout=subprocess.PIPE, text=True)

    def printed(self):
        out, _ = self.proc.communicate(timeout=60)
        return int(dict(kv.split("=") for kv in out.split())["printed"])


class RecordingSimulator(Simulator):
    """The print head, triggering every 10 ms and keeping every raster it prints."""

    def __init__(self, m, out):
        self.out = out
        os.makedirs(out)
        self.proc = subprocess.Popen([SIM, "run", m.sysroot, "--interval-ms", "10", "--timeout", "120",
                                      "--out", out], stdout=subprocess.PIPE, text=True)

    def values(self):
        """The counter value of each printout, in print order (None: no whole number)."""
        self.printed()
        return counter_values(printout_files(self.out), range(0, 1000))


class KilledPrinter(unittest.TestCase):
    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True)
        self.rng = random.Random(int(os.environ.get("TVQ_KILL_SEED", "40")))
        with open(os.path.join(self.m.root, "projects", "k.prj"), "w") as f:
            f.write(project())

    def tearDown(self):
        self.m.close()

    def start(self, wait=True):
        """A new manager process; the simulator follows only its own control lines."""
        self.m.clear_journals()
        self.m.start(wait=wait)

    def kill(self):
        self.m.proc.kill()
        self.m.wait()

    def send(self, *lines):
        return self.m.send(*lines)

    def print_some(self, n):
        """Opens the project, starts printing and waits for n printouts."""
        self.assertEqual(self.send("CMD=11010", "ProjectPath=projects/k.prj"), END)
        sim = Simulator(self.m)
        base = self.m.word("MadePrintouts")
        self.assertEqual(self.send("CMD=10000"), END)
        try:
            wait_for(lambda: self.m.word("MadePrintouts") >= base + n, what=f"{n} printouts", every=0.002)
        except AssertionError:
            sim.proc.terminate()
            raise AssertionError(f"{n} printouts not made: simulator {sim.proc.communicate()[0].strip()}, "
                                 f"PrintReady {self.m.word('PrintReady0')} {self.m.word('PrintReady1')}")
        time.sleep(0.03)  # the manager has taken the last one
        return sim

    # ---- the store file
    def stored(self):
        """S1..S3 of each field in the store file; None when there is no file yet."""
        path = os.path.join(self.m.root, "StorageDiskVar", "projects", "k.sav")
        if not os.path.exists(path):
            return None
        root = ET.parse(path).getroot()
        return {f"VFc{i}": tuple(root.find(f"VFc{i}").attrib.get(s) if root.find(f"VFc{i}") is not None
                                 else None for s in ("S1", "S2", "S3")) for i in range(FIELDS)}

    def store_mtime(self):
        path = os.path.join(self.m.root, "StorageDiskVar", "projects", "k.sav")
        try:
            st = os.stat(path)
            return (st.st_ino, st.st_mtime_ns)
        except FileNotFoundError:
            return None

    def test_killed_print_stops_keep_the_counters_in_step(self):
        # A clean stop first: how long a stop takes here.
        self.start()
        sim = self.print_some(3)
        began = time.monotonic()
        self.assertEqual(self.send("CMD=10002"), END)
        stop_time = time.monotonic() - began
        sim.printed()
        self.kill()
        first = self.stored()
        self.assertEqual(len(set(first.values())), 1, first)

        for kill in range(30):
            self.start()
            sim = self.print_some(self.rng.randint(1, 8))
            before = self.store_mtime()
            conn = self.m.connect()
            conn.sendall(request("CMD=10002"))
            if kill % 2:
                # Anywhere in the stop.
                time.sleep(self.rng.uniform(0, 1.5 * stop_time))
            else:
                # Once the store file has been replaced: while any further field's
                # value would be written.
                wait_for(lambda: self.store_mtime() != before, timeout=20, what="a store", every=0.002)
                time.sleep(self.rng.uniform(0, 0.002))
            self.kill()
            conn.close()
            sim.printed()
            values = self.stored()
            self.assertEqual(len(set(values.values())), 1, f"after kill {kill + 1}: {values}")
            self.assertNotIn(None, next(iter(values.values())), f"after kill {kill + 1}: {values}")

        # A clean run continues from there with all fields in step.
        self.start()
        sim = self.print_some(4)
        self.assertEqual(self.send("CMD=10002"), END)
        sim.printed()
        values = self.stored()
        self.assertEqual(len(set(values.values())), 1, values)
        self.assertGreater(int(values["VFc0"][0]), int(first["VFc0"][0]))
        self.assertEqual(self.m.stop(), 0)

    # ---- the statistics files
    def printouts(self):
        files = {"main": os.path.join(self.m.info_dir, "InfoReport.xml"),
                 "backup": os.path.join(self.m.backup_dir, "InfoReport.xml"),
                 "maintenance": os.path.join(self.m.info_dir, "ServiceInfoReport.xml"),
                 "user": os.path.join(self.m.user_dir, "UserInfoReport.xml")}
        out = {}
        for name, path in files.items():
            r = subprocess.run(["xmllint", "--xpath", f"string({ITEM})", path], capture_output=True, text=True)
            out[name] = int(r.stdout.strip())
        return out

    def test_killed_statistics_saves_lose_no_printout(self):
        began = time.monotonic()
        self.start()
        start_time = time.monotonic() - began
        self.kill()

        total = 0
        for kill in range(40):
            if kill % 2:
                # During the start-up save of what the last run printed.
                began = time.monotonic()
                self.start(wait=False)
                time.sleep(self.rng.uniform(0.3, 1.2) * start_time)
                self.kill()
                continue
            self.start()
            sim = self.print_some(self.rng.randint(1, 5))
            done = threading.Event()

            def saves():
                while not done.is_set():
                    try:
                        self.m.exchange(request("CMD=30030", "ReportCmd=8"))
                    except OSError:
                        return

            t = threading.Thread(target=saves)
            t.start()
            time.sleep(self.rng.uniform(0.05, 0.3))
            self.kill()
            done.set()
            t.join()
            total += sim.printed()

        # A clean run moves what is left.
        self.start()
        self.assertEqual(self.m.stop(), 0)
        self.assertGreater(total, 40)
        self.assertEqual(self.m.word("MadePrintouts"), 0)
        self.assertEqual(self.printouts(), {k: total for k in ("main", "backup", "maintenance", "user")})


class StopRightBeforeATrigger(unittest.TestCase):
    """A stop that lands just before the head's next trigger, answered, then a
    power cut (SIGKILL) and a new start: the store holds the first number the
    head has not printed, so no number is printed in two runs."""

    objects = ()

    def setUp(self):
        self.m = PrinterManager(driver_in_memory=True)
        self.rng = random.Random(int(os.environ.get("TVQ_KILL_SEED", "46")))
        with open(os.path.join(self.m.root, "projects", "n.prj"), "w") as f:
            f.write(label(TEXT_COUNTER.format(i=0, x=0), *self.objects))

    def tearDown(self):
        self.m.close()

    def stored(self):
        root = ET.parse(os.path.join(self.m.root, "StorageDiskVar", "projects", "n.sav")).getroot()
        return int(root.find("VFc0").attrib["S1"])

    def stop_before_trigger(self, lead):
        """Sends the stop `lead` seconds before the trigger after the next printout,
        timed on the page's printout count, and waits for its answer."""
        conn = self.m.connect()
        made = self.m.word("MadePrintouts")
        wait_for(lambda: self.m.word("MadePrintouts") != made, what="a printout", every=0)
        at = time.monotonic() + 0.010 - lead
        while time.monotonic() < at:
            pass
        conn.sendall(request("CMD=10002"))
        answer = read_answer(conn)
        conn.close()
        return answer

    def test_no_number_printed_in_two_runs(self):
        printed = []
        for run in range(24):
            self.m.clear_journals()
            self.m.start()
            self.assertEqual(self.m.send("CMD=11010", "ProjectPath=projects/n.prj"), END)
            sim = RecordingSimulator(self.m, os.path.join(self.m.tmp, f"run{run}"))
            base = self.m.word("MadePrintouts")
            self.assertEqual(self.m.send("CMD=10000"), END)
            n = self.rng.randint(2, 15)
            wait_for(lambda: self.m.word("MadePrintouts") >= base + n, what=f"{n} printouts", every=0.001)
            self.assertEqual(self.stop_before_trigger(self.rng.uniform(0, 0.0015)), END)
            values = sim.values()
            self.assertTrue(values, f"run {run}: nothing printed")
            self.assertNotIn(None, values, f"run {run}: {values}")
            # The stop was answered: the store holds the next number.
            self.assertEqual(self.stored(), values[-1] + 1, f"run {run}: printed {values}")
            self.m.proc.kill()
            self.m.wait()
            printed.append(values)
        every = [v for values in printed for v in values]
        self.assertEqual(len(every), len(set(every)), f"printed in two runs: {printed}")
        self.assertEqual(every, list(range(every[0], every[0] + len(every))), printed)


class StopRightBeforeATriggerWithoutDoubleBuffering(StopRightBeforeATrigger):
    """The same with a port field beside the counter (printed without data):
    one label waits for the head instead of two."""
    objects = ("""  <Object ObjectType="TextObject" ObjectName="Port" x="120" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="ComPort" UniqeID="VFcom" Port="Socket3" CommunicationType="2"
                      FormattingString="%s" ReadyToPrintAfter="13" NoDataAction="1"/>
  </Object>
""",)


if __name__ == "__main__":
    unittest.main()
