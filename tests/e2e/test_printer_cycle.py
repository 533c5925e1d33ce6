"""The print cycle and the driver events against the print-head simulator: the
printed rasters hold the counter sequence, driver events act in order on the
print thread, and the timing warnings stay away while commands are served."""
import os
import random
import re
import signal
import socket
import subprocess
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from printermanager import PrinterManager, wait_for
from tvqmanager import BIN_DIR, SOURCE_DIR, request

END = b"__END__\n"
SIM = os.path.join(BIN_DIR, "phead-sim")
FONT = os.path.join(SOURCE_DIR, "data", "fonts", "Default", "Font_16x10.xml")
WASTE = ("(W3000) WARNING: Waste bootle is overflown! Please empty this bottle. Next purge might damage "
         "air-pump. Press OK button after empty bootle.")
COUNTER_COLUMNS = 100  # the counter stands left of this column, the script object right of it

COUNTER = """  <Object ObjectType="TextObject" ObjectName="Counter" x="0" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="Counter" UniqeID="VFcnt" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="1" Step_1="1" StartMode_1="2" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
# A Code 128 barcode of a second counter with the same sequence, right of the others.
BARCODE = """  <Object ObjectType="BarcodeObject" ObjectName="Code" x="240" y="8" w="240" h="80" AutoSize="0"
          Text="" BarcodeID="In:20" Signature="0">
    <VariableFManager VarFManType="Counter" UniqeID="VFbar" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="1" Step_1="1" StartMode_1="2" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
# Its script runs when it is drawn (at print start): double buffering goes off.
SCRIPTED = """  <Object ObjectType="TextObject" ObjectName="Script" x="120" y="0" w="10" h="16" AutoSize="1"
          Text="x" ExternalScript="{script}" FontName="fonts/Default/Font_16x10.xml" FontSize="16"
          FontSizeY="16" LetterSpacing="1"/>
"""
# Its counter makes it drawn again, and its script run, at every printout.
SCRIPTED_EACH_TIME = """  <Object ObjectType="TextObject" ObjectName="Script" x="120" y="0" w="10" h="16" AutoSize="1"
          Text="x" ExternalScript="{script}" FontName="fonts/Default/Font_16x10.xml" FontSize="16"
          FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="Counter" UniqeID="VFscr" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="1" Step_1="1" StartMode_1="2" Visible_1="1" FormattingString_1="%d"/>
  </Object>
"""
COMPORT = """  <Object ObjectType="TextObject" ObjectName="Port" x="0" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="ComPort" UniqeID="VFcom" Port="Socket{n}" CommunicationType="2" FormattingString="%s"
                      ReadyToPrintAfter="13"/>
  </Object>
"""


def project(*objects, width=200, height=32):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrinterProject>\n'
            f'  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="{width}" h="{height}"/>\n'
            + "".join(objects) + "</TVQ_PrinterProject>\n")


def script(body):
    """A php script that writes its text result after `body` runs."""
    return ("<?php\n" + body + "\nfile_put_contents(__DIR__ . '/../../../tmp/tvq/printer/ExternalScriptData', '');\n")


# ---- the digits as the font file draws them
def font_glyphs():
    root = ET.parse(FONT).getroot()
    s = root.find("FontSetings")
    height, nbytes = int(s.get("YFontSize")), int(s.get("YByteSize"))
    glyphs = {}
    for el in root.find("Font").findall("El"):
        data = [int(p, 16) & 0xFF for p in el.text.split(",")]
        columns = []
        for c in range(0, len(data), nbytes):
            bits = 0
            for b in data[c:c + nbytes]:
                bits = (bits << 8) | b
            unused = 8 * nbytes - height
            columns.append([(bits >> (8 * nbytes - 1 - unused - r)) & 1 for r in range(height)])
        glyphs[chr(int(el.get("Char"), 16))] = columns
    return glyphs


GLYPHS = font_glyphs()


def trimmed(dots):
    """The dots moved so that their box starts at (0, 0)."""
    if not dots:
        return frozenset()
    x0 = min(x for x, _ in dots)
    y0 = min(y for _, y in dots)
    return frozenset((x - x0, y - y0) for x, y in dots)


def drawn(text, spacing=1):
    dots, x = set(), 0
    for ch in text:
        for column in GLYPHS[ch]:
            dots.update((x, y) for y, v in enumerate(column) if v)
            x += 1
        x += spacing
    return trimmed(dots)


def read_pbm(path, columns=None):
    """Width, height and the dots of a recorded raster (of its first `columns` only)."""
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P4\n(\d+) (\d+)\n", data)
    w, h = int(m.group(1)), int(m.group(2))
    bits, row = data[m.end():], (w + 7) // 8
    return w, h, {(x, y) for y in range(h) for x in range(min(w, columns or w))
                  if bits[y * row + x // 8] & (0x80 >> (x % 8))}


def buffer_dots(m, buffer, columns):
    """The dots of what print buffer `buffer` holds now, in its first `columns`
    (the buffer is column-major, a byte per dot)."""
    with open(m.driver_file("parameters")) as f:
        params = f.read().splitlines()
    rows = int([x for x in params if x.startswith("BytesPerRow=")][-1].split("=")[1])
    width = int([x for x in params if x.startswith("RowsCount=")][-1].split("=")[1])
    with open(os.path.join(m.node, f"buf{buffer}"), "rb") as f:
        data = f.read(rows * width)
    return {(x, y) for x in range(min(width, columns)) for y in range(rows) if data[x * rows + y]}


def counter_box(path):
    return trimmed(read_pbm(path, COUNTER_COLUMNS)[2])


def printout_files(folder):
    """The simulator's whole printout records in print order (a record being
    written is still under its temporary name)."""
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".pbm")]


def counter_values(rasters, values):
    """The counter value each raster shows, one of `values` (None where it is no whole number)."""
    shapes = {drawn(str(v)): v for v in values}
    return [shapes.get(counter_box(p)) for p in rasters]


def barcodes(paths):
    """What zbarimg reads in each raster, in order."""
    out = subprocess.run(["zbarimg", "-q", "--raw", "-Sdisable", "-Scode128.enable", *paths],
                         capture_output=True, text=True).stdout
    return out.splitlines()


def signal_to(m, sig):
    """Sends a signal and waits until the manager has taken it: a signal of a
    kind already pending would be merged with it, as the kernel does."""
    m.send_signal(sig)
    bit = 1 << (sig - 1)
    end = time.monotonic() + 10
    while time.monotonic() < end:
        with open(f"/proc/{m.proc.pid}/status") as f:
            pending = int(re.search(r"ShdPnd:\s*([0-9a-f]+)", f.read()).group(1), 16)
        if not pending & bit:
            time.sleep(0.005)  # the handler reads the page as it starts
            return
        time.sleep(0.001)
    raise AssertionError(f"signal {sig} not taken")


class Simulator:
    """The print head. It is hardware, deaf to the machine's load: where
    real-time scheduling is allowed, a head triggering at fixed intervals runs
    at FIFO 50, below the manager's two threads and above everything else (in
    closed loop it spins on the page and keeps its normal priority)."""
    REAL_TIME = subprocess.run(["chrt", "-f", "50", "true"], capture_output=True).returncode == 0

    def __init__(self, m, *args):
        self.out = os.path.join(m.tmp, "rasters")
        os.makedirs(self.out, exist_ok=True)
        prefix = ["chrt", "-f", "50"] if self.REAL_TIME and "--closed-loop" not in args else []
        self.proc = subprocess.Popen(prefix + [SIM, "run", m.sysroot, "--out", self.out, "--timeout", "600", *args],
                                     stdout=subprocess.PIPE, text=True)

    def finish(self, timeout=60):
        out, _ = self.proc.communicate(timeout=timeout)
        return dict(kv.split("=") for kv in out.split())

    def printouts(self):
        return len(printout_files(self.out))

    def rasters(self):
        return printout_files(self.out)


class CycleCase(unittest.TestCase):
    page = None
    args = ()

    def setUp(self):
        self.m = PrinterManager(page=self.page, args=self.args, driver_in_memory=True)
        os.makedirs(os.path.join(self.m.sysroot, "etc"))
        with open(os.path.join(self.m.sysroot, "etc", "php_restricted.ini"), "w") as f:
            f.write("display_errors=0\n")
        self.m.start()

    def tearDown(self):
        self.m.stop()
        self.m.close()

    def codes(self):
        return [x["ID"] for x in self.m.messages()]

    def send(self, *lines):
        return self.m.send(*lines)

    def put(self, relative, text):
        path = os.path.join(self.m.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def put_script(self, name, body=""):
        self.put(os.path.join(self.m.sysroot, "media", "StorageDisk", "CustomData", name), script(body))

    def open(self, text, path="projects/c.prj"):
        self.put(path, text)
        self.assertEqual(self.send("CMD=11010", f"ProjectPath={path}"), END)

    def event(self, code):
        self.m.set_word("PrintError", code)
        signal_to(self.m, signal.SIGUSR2)

    def barrier(self):
        """Driver events are handled in order: once event 18 has posted its I99200,
        every event before it is done."""
        n = self.codes().count("I99200")
        self.event(18)
        wait_for(lambda: self.codes().count("I99200") > n, what="event 18")

    def finish(self, sim, n, timeout=120):
        """Waits for n printouts, stops printing and returns the simulator's counts."""
        wait_for(lambda: sim.printouts() >= n or sim.proc.poll() is not None, timeout=timeout,
                 what=f"{n} printouts")
        self.assertEqual(self.send("CMD=10002"), END)
        return sim.finish()

    def expect_counters(self, rasters, n, barcode=False):
        self.assertEqual(len(rasters), n)
        for i, path in enumerate(rasters, 1):
            self.assertEqual(counter_box(path), drawn(str(i)), f"printout {i}: {os.path.basename(path)}")
        if barcode:
            self.assertEqual(barcodes(rasters), [str(i) for i in range(1, n + 1)])


class CounterRasters(CycleCase):
    def run_counter(self, objects, interval):
        self.open(project(COUNTER, BARCODE, *objects, width=520, height=96))
        sim = Simulator(self.m, "--count", "200", *interval)
        self.assertEqual(self.send("CMD=10000"), END)
        return sim, self.finish(sim, 200, timeout=240)

    def test_double_buffered(self):
        sim, counts = self.run_counter((), ("--closed-loop",))
        self.assertEqual(counts["not_ready_on_time"], "0")
        self.expect_counters(sim.rasters(), 200, barcode=True)
        # Print stop stored the fields: the counter goes on with the first value
        # not printed (the two buffers hold 201 and 202).
        store = os.path.join(self.m.root, "StorageDiskVar", "projects", "c.sav")
        self.assertEqual(ET.parse(store).getroot().find("VFcnt").get("S1"), "201")

    def test_without_double_buffering(self):
        self.put_script("clear.php")
        # Without double buffering the simulator may miss the other buffer's short
        # not-ready spell and wait out its limit ("late"); it never triggers early.
        sim, counts = self.run_counter((SCRIPTED.format(script="clear.php"),), ("--closed-loop",))
        self.assertEqual(counts["not_ready_on_time"], "0")
        self.expect_counters(sim.rasters(), 200, barcode=True)

    def test_commands_while_printing(self):
        """Commands back to back while the simulator triggers every 20 ms: no
        warning, no event 5, the sequence intact."""
        self.open(project(COUNTER, BARCODE, width=520, height=96))
        sim = Simulator(self.m, "--count", "200", "--interval-ms", "20", "--measure-ms", "10")
        self.assertEqual(self.send("CMD=10000"), END)
        done = threading.Event()
        answers = []

        def client():
            cmds = [("CMD=11020", "ProjectPath=projects/c.prj"), ("CMD=12005",), ("CMD=13100",),
                    ("CMD=30030", "ReportCmd=8"), ("CMD=10050",)]
            i = 0
            while not done.is_set():
                answers.append(self.m.exchange(request(*cmds[i % len(cmds)])))
                i += 1

        t = threading.Thread(target=client)
        t.start()
        warnings = lambda: [c for c in self.codes() if c in ("W1111", "W1112")]  # noqa: E731
        try:
            # A warning ends the wait: a skipped printout is never refilled.
            wait_for(lambda: sim.printouts() >= 200 or warnings(), timeout=240, what="200 printouts")
        finally:
            done.set()
            t.join()
        self.assertEqual(self.send("CMD=10002"), END)
        counts = sim.finish()
        self.assertEqual(warnings(), [], f"after {sim.printouts()} printouts, {counts}")
        self.assertGreater(len(answers), 10)
        self.assertTrue(all(a.endswith(END) for a in answers))
        self.assertEqual(counts["not_ready_on_time"], "0")
        self.expect_counters(sim.rasters(), 200, barcode=True)


class PrintoutStep(CycleCase):
    def printed(self, buffer):
        """The head has printed `buffer` (the other one keeps its flag)."""
        self.m.set_word(f"PrintReady{buffer}", 0)
        self.m.set_word("CurrentBuffor", buffer)
        signal_to(self.m, signal.SIGUSR1)

    def test_no_project_changes_nothing(self):
        self.m.set_word("PrintReady1", 7)
        self.printed(1)
        self.barrier()
        self.assertEqual((self.m.word("PrintReady0"), self.m.word("PrintReady1")), (0, 0))
        self.assertNotIn("printouts count", self.m.log())

    def test_buffer_refilled_with_and_without_double_buffering(self):
        self.put_script("clear.php")
        # With double buffering both buffers start ready and buffer 1 keeps
        # its label while the printed buffer 0 is refilled. Without it buffer
        # 1 holds the first label again, never printed (not ready): once
        # buffer 0 is printed, buffer 1 gets the next label and the printed
        # one waits.
        for objects, double in (((), True), ((SCRIPTED.format(script="clear.php"),), False)):
            with self.subTest(double=double):
                self.open(project(COUNTER, *objects))
                self.assertEqual(self.send("CMD=10000"), END)
                self.assertEqual((self.m.word("PrintReady0"), self.m.word("PrintReady1")), (1, int(double)))
                self.printed(0)
                refilled, other = ("PrintReady0", "PrintReady1") if double else ("PrintReady1", "PrintReady0")
                wait_for(lambda: self.m.word(refilled) == 1, what=refilled)
                self.barrier()
                self.assertEqual(self.m.word(other), 1 if double else 0)
                self.assertEqual(self.send("CMD=10002"), END)
                self.assertIn("printouts count:1", self.m.log())

    def test_usr2_during_a_slow_step_is_handled_after_it(self):
        self.put_script("slow.php", "usleep(600000);")
        self.open(project(COUNTER, SCRIPTED_EACH_TIME.format(script="slow.php")))
        self.assertEqual(self.send("CMD=10000"), END)
        self.m.clear_journals()
        log = len(self.m.log())
        self.printed(0)
        time.sleep(0.2)  # the step runs the slow script
        self.event(10002)
        # The stop logs the count after it has told the driver.
        text = wait_for(lambda: re.search(r"printouts count:\d+", self.m.log()[log:]), what="print stop")
        # The step finished (buffer refilled) before the stop ran.
        self.assertEqual(self.m.word("PrintReady1"), 1)
        self.assertEqual(text.group(0), "printouts count:1")

    def test_skipped_signals_during_a_slow_step(self):
        self.put_script("slow.php", "usleep(600000);")
        self.open(project(COUNTER, SCRIPTED_EACH_TIME.format(script="slow.php")))
        self.assertEqual(self.send("CMD=10000"), END)
        self.printed(0)
        time.sleep(0.2)
        for _ in range(3):
            signal_to(self.m, signal.SIGUSR1)
        self.assertEqual(self.codes().count("W1111"), 0)
        self.barrier()  # the next handled driver signal reports them first
        self.assertEqual(self.codes().count("W1111"), 1)
        self.assertIn("No of skipped printouts: 3", self.m.log())
        # A step followed them, but the head printed nothing more: the label
        # waiting in buffer 1 keeps its number.
        self.assertEqual(self.m.word("PrintReady1"), 1)
        self.assertEqual(self.send("CMD=10002"), END)
        self.assertIn("printouts count:1", self.m.log())
        self.assertNotIn("printouts count:2", self.m.log())


class DriverEvents(CycleCase):
    def test_event_table(self):
        waste = self.m.work_file("waste_bottle_overflow")
        self.event(6)
        self.barrier()
        with open(waste) as f:
            self.assertEqual(f.read(), WASTE + "\n")
        with open(waste, "w") as f:
            f.write("kept")
        self.event(6)
        self.barrier()
        with open(waste) as f:
            self.assertEqual(f.read(), "kept")
        os.remove(waste)
        target = os.path.join(self.m.tmp, "planted")
        os.symlink(target, waste)
        before = self.codes()
        self.event(6)
        self.barrier()
        self.assertFalse(os.path.exists(target))
        self.assertEqual(self.codes()[len(before):], ["W3000", "I99200"])
        self.assertIn(WASTE, self.m.log())

        # (code, message posted or None, log line or None)
        cases = [
            (16, "W99200", "Parameters too high !!!"),
            (17, "W99023", "(W99023) Ink level is critically low!"),
            (12010, None, None),
            (1, None, None),
            (7, None, None),
            (9, None, None),
            (4242, None, None),
        ]
        for code, message, line in cases:
            with self.subTest(code):
                before = self.codes()
                log = len(self.m.log())
                self.event(code)
                self.barrier()
                self.assertEqual(self.codes()[len(before):], ([message] if message else []) + ["I99200"])
                if line:
                    self.assertIn(line, self.m.log()[log:])
        self.m.clear_journals()
        self.event(10002)
        self.barrier()
        self.assertEqual(self.m.journal("control"), ["IPrintStop"])

    def test_printer_requested_start(self):
        # No project, no pre-selection: E1100, no start.
        self.m.clear_journals()
        self.event(10000)
        self.barrier()
        self.assertIn("E1100", self.codes())
        self.assertEqual(self.m.journal("control"), [])
        # No project, a pre-selection: created, loaded and started.
        self.put("projects/a.prj", project(COUNTER))
        self.send("CMD=11012", "ProjectPath=projects/a.prj")
        self.event(10000)
        self.barrier()
        self.assertEqual(self.m.journal("control")[-1], "PrintStart")
        self.assertEqual(self.m.journal("parameters")[0], "ProjectPath=projects/a.prj")
        # While printing, a start changes nothing, whatever is pre-selected.
        loads = self.m.log().count("*** Loading project:")
        self.put("projects/b.prj", project(COUNTER))
        self.send("CMD=11012", "ProjectPath=projects/b.prj")
        self.m.clear_journals()
        self.event(10000)
        self.barrier()
        self.assertEqual(self.m.journal("control"), [])
        self.assertEqual(self.m.log().count("*** Loading project:"), loads)
        self.assertIn("PRINT START while printing", self.m.log())
        # Stopped, the same project pre-selected: starts without loading.
        self.assertEqual(self.send("CMD=10002"), END)
        self.send("CMD=11012", "ProjectPath=projects/a.prj")
        self.m.clear_journals()
        self.event(10000)
        self.barrier()
        self.assertEqual(self.m.journal("control"), ["PrintStart"])
        self.assertEqual(self.m.log().count("*** Loading project:"), loads)
        # A different one: loaded into the open project and started.
        self.assertEqual(self.send("CMD=10002"), END)
        self.send("CMD=11012", "ProjectPath=projects/b.prj")
        self.m.clear_journals()
        self.event(10000)
        self.barrier()
        self.assertEqual(self.m.journal("control"), ["PrintStart"])
        self.assertEqual(self.m.journal("parameters")[0], "ProjectPath=projects/b.prj")
        self.assertEqual(self.send("CMD=10002"), END)
        # Missing, unparsable and escaping pre-selections: no start.
        self.put("projects/bad.prj", "<TVQ_PrinterProject><Obj")
        for path, code in (("projects/none.prj", "E1003"), ("projects/bad.prj", "E1002"),
                           ("../../escape.prj", "E1003")):
            with self.subTest(path):
                self.send("CMD=11012", f"ProjectPath={path}")
                self.m.clear_journals()
                before = self.codes()
                self.event(10000)
                self.barrier()
                self.assertEqual(self.codes()[len(before):], [code, "I99200"])
                self.assertNotIn("PrintStart", self.m.journal("control"))
        # The unparsable one left an empty, unnamed project open.
        self.assertEqual(self.send("CMD=11020"), END)
        self.assertTrue(os.path.exists(os.path.join(self.m.root, "UnnamedProject.xml")))


class InkCheck(CycleCase):
    def test_ink_levels(self):
        for levels, warnings in (([3, 1, 0, 5, 1], 2), ([1, 0], 0)):
            with self.subTest(levels):
                self.tearDown()
                self.setUp()
                for level in levels:
                    subprocess.run([SIM, "ink", self.m.sysroot, str(level)], check=True)
                    self.assertEqual(self.send("CMD=35000"), END)  # the loop has run the timer work
                self.assertEqual(self.codes().count("W99023"), warnings)


class PortData(CycleCase):
    def port_project(self, n, objects=()):
        self.open(project(COMPORT.format(n=n), *objects))

    def send_port(self, port, text):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(text.encode() + b"\r")
        return s

    def test_message_before_the_first_printout(self):
        """Double buffering off, no data at start: the message goes into the buffer
        that gets the ready flag, and the first printout shows it."""
        self.port_project(7)
        sim = Simulator(self.m, "--count", "1", "--interval-ms", "20")
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: "PrintStart" in self.m.journal("control"), what="print start")
        time.sleep(0.2)
        self.assertEqual(os.listdir(sim.out), [])  # nothing ready to print yet
        s = self.send_port(5007, "42")
        wait_for(lambda: sim.printouts() >= 1, what="the first printout")
        s.close()
        self.send("CMD=10002")
        sim.finish()
        self.assertEqual(counter_box(sim.rasters()[0]), drawn("42"))

    def test_data_while_printing_waits_for_the_next_printout(self):
        self.port_project(8)
        self.assertEqual(self.send("CMD=10000"), END)
        s = self.send_port(5008, "1")
        wait_for(lambda: self.m.word("PrintReady0") == 1, what="ready")
        self.m.set_word("PrinterStatus", 2)  # the head is printing
        s.sendall(b"77\r")
        time.sleep(0.5)
        self.m.set_word("PrinterStatus", 0)
        # The connection stays open: its end is port input too, and would render
        # the new data before the first printout.
        sim = Simulator(self.m, "--count", "2", "--interval-ms", "20")
        wait_for(lambda: sim.printouts() >= 2, what="two printouts")
        self.send("CMD=10002")
        sim.finish()
        s.close()
        boxes = [counter_box(p) for p in sim.rasters()]
        self.assertEqual(boxes[0], drawn("1"))  # rendered before the data came
        self.assertEqual(boxes[1], drawn("77"))

    def buffer_box(self, buffer):
        """The box of what print buffer `buffer` holds now."""
        return trimmed(buffer_dots(self.m, buffer, COUNTER_COLUMNS))

    def test_latest_message_reaches_the_ready_label(self):
        """A label printed without data, queueing off: three messages while
        the label waits for the head are drawn into it in turn, and the next
        printout shows the third."""
        self.open(project(COMPORT.format(n=6).replace('ReadyToPrintAfter="13"',
                                                       'ReadyToPrintAfter="13" NoDataAction="1" DataBuffering="0"')))
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: self.m.word("PrintReady0") == 1, what="the first label")
        s = self.send_port(5006, "11")
        wait_for(lambda: self.buffer_box(0) == drawn("11"), what="the first message drawn")
        for text in ("22", "33"):
            s.sendall(text.encode() + b"\r")
        wait_for(lambda: self.buffer_box(0) == drawn("33"), what="the third message drawn")
        self.assertEqual(self.m.word("PrintReady0"), 1)
        sim = Simulator(self.m, "--count", "1", "--interval-ms", "20")
        wait_for(lambda: sim.printouts() >= 1, what="the printout")
        self.send("CMD=10002")
        sim.finish()
        s.close()
        self.assertEqual(counter_box(sim.rasters()[0]), drawn("33"))

    def test_burst_while_a_label_is_ready(self):
        """A plain port field: a burst of messages that comes while the first
        label is ready waits in the queue, and each next printout shows the next
        message."""
        self.open(project(COMPORT.format(n=9)))
        self.assertEqual(self.send("CMD=10000"), END)
        s = self.send_port(5009, "100")
        wait_for(lambda: self.m.word("PrintReady0") == 1, what="the first label")
        s.sendall(b"101\r102\r103\r")
        time.sleep(0.1)  # the burst is read before the first printout (or after it: the same labels)
        sim = Simulator(self.m, "--count", "4", "--interval-ms", "20")
        counts = self.finish(sim, 4)
        s.close()
        self.assertEqual(counts["printed"], "4", counts)
        self.assertEqual([counter_box(p) for p in sim.rasters()], [drawn(str(v)) for v in range(100, 104)])

    def test_bursts_give_every_label_one_whole_message(self):
        """A plain port field and bursts of three short messages while
        printing every 10 ms: every label shows one whole message, none blank,
        in the order they were sent."""
        self.open(project(COMPORT.format(n=9)))
        sim = Simulator(self.m, "--count", "40", "--interval-ms", "10")
        self.assertEqual(self.send("CMD=10000"), END)
        s = None
        sent = 0
        try:
            while sim.printouts() < 40 and sim.proc.poll() is None:
                if sent - sim.printouts() < 6:
                    burst = b"".join(str(100 + sent + k).encode() + b"\r" for k in range(3))
                    if s is None:
                        s = socket.create_connection(("127.0.0.1", 5009), timeout=5)
                    s.sendall(burst)
                    sent += 3
                time.sleep(0.03)
            counts = self.finish(sim, 40)
        finally:
            if s:
                s.close()
        self.assertEqual(counts["printed"], "40", counts)
        shown = counter_values(sim.rasters(), range(100, 100 + sent))
        self.assertNotIn(None, shown, "a label without one whole message")
        self.assertEqual(shown, list(range(100, 140)), "messages lost, repeated or out of order")

    def test_bursts_from_the_start_beside_a_counter(self):
        """A counter and a plain port field; four messages sent before the
        start, then, from its answer on, bursts of 1 to 400 short messages (the
        numbers 1 to 400 in turn) a few ms apart while 300 labels print at a
        20 ms trigger; ten runs. The queue overflows (W2000) and most messages
        are lost, but every label shows its counter and one whole message
        beside it, none blank, also where the first read of a run fills the
        queue (the four were read before the start and dropped, or a burst came
        with them)."""
        rng = random.Random(56)
        n = 300
        shapes = {drawn(str(v)): v for v in range(1, 401)}
        for run in range(10):
            if run:
                self.tearDown()
                self.setUp()
            self.open(project(COUNTER, COMPORT.format(n=2).replace('x="0"', f'x="{COUNTER_COLUMNS + 20}"'),
                              width=240))
            sim = Simulator(self.m, "--count", str(n), "--interval-ms", "20")
            s = socket.create_connection(("127.0.0.1", 5002), timeout=5)
            done = threading.Event()

            def bursts():
                sent = 4
                while not done.is_set():
                    k = rng.randint(1, 400)
                    try:
                        s.sendall(b"".join(str((sent + i) % 400 + 1).encode() + b"\r" for i in range(k)))
                    except OSError:
                        return  # the stop closes the connection
                    sent += k
                    time.sleep(rng.uniform(0.002, 0.008))

            sender = threading.Thread(target=bursts)
            try:
                s.sendall(b"1\r2\r3\r4\r")
                self.assertEqual(self.send("CMD=10000"), END)
                sender.start()
                counts = self.finish(sim, n)
            finally:
                done.set()
                if sender.ident is not None:
                    sender.join()
                s.close()
            self.assertEqual(counts["printed"], str(n), f"run {run}: {counts}")
            rasters = sim.rasters()
            self.expect_counters(rasters, n)
            shown = [shapes.get(trimmed(read_pbm(p)[2] - read_pbm(p, COUNTER_COLUMNS)[2])) for p in rasters]
            self.assertEqual([i for i, v in enumerate(shown, 1) if v is None], [],
                             f"run {run}: printouts without one whole message")


class Priorities(CycleCase):
    def test_threads_run_at_two_fifo_priorities(self):
        tasks = os.listdir(f"/proc/{self.m.proc.pid}/task")
        policies = []
        for tid in tasks:
            out = subprocess.run(["chrt", "-p", tid], capture_output=True, text=True).stdout
            policy = re.search(r"policy: (\S+)", out).group(1)
            prio = int(re.search(r"priority: (\d+)", out).group(1))
            policies.append((policy, prio))
        fifo = subprocess.run(["chrt", "-f", "1", "true"]).returncode == 0
        if fifo:
            self.assertIn(("SCHED_FIFO", 99), policies)
            self.assertIn(("SCHED_FIFO", 98), policies)
        else:
            self.assertTrue(all(p == "SCHED_OTHER" for p, _ in policies), policies)
        self.assertEqual(len(tasks), 2)


if __name__ == "__main__":
    unittest.main()
