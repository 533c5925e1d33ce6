"""The print line never stops by itself and never prints a torn label: driver
events, a held manager and a project change while printing only delay the
refill of a buffer, and every buffer the head has consumed gets the next label
in the order the head prints them.

A trigger that finds its buffer not ready is held against the manager only
where the simulator kept its own schedule since it asked for that refill and
the machine ran the manager meanwhile (its print thread was not found
runnable yet unrun since then): "not_ready_on_time". Otherwise the machine was
late, not the manager."""
import os
import random
import signal
import subprocess
import threading
import time
import unittest

from test_printer_cycle import (BARCODE, COUNTER, COUNTER_COLUMNS, END, CycleCase, Simulator, buffer_dots,
                                counter_values, drawn, project, read_pbm, signal_to, trimmed, wait_for)
from linemix import LineMix

# A counter label small enough that a sanitizer build refills it well within 10 ms.
LABEL = project(COUNTER, width=200, height=32)


def hold(pid):
    """SIGSTOP, returning once every thread of the process has stopped. Until then a
    signal sent next can still be taken (signals of a lower number go before the
    stop), and would not be merged with the one after it."""
    os.kill(pid, signal.SIGSTOP)
    end = time.monotonic() + 10
    while time.monotonic() < end:
        states = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            except FileNotFoundError:
                pass
        if states and all(s in "tT" for s in states):
            return
        time.sleep(0.001)
    raise AssertionError(f"process {pid} not stopped")


def buffer_raster(m, buffer):
    """The counter box of what print buffer `buffer` holds now."""
    return trimmed(buffer_dots(m, buffer, COUNTER_COLUMNS))


class Line(CycleCase):
    def start_printing(self, *sim_args, label=LABEL):
        self.open(label)
        sim = Simulator(self.m, *sim_args)
        self.assertEqual(self.send("CMD=10000"), END)
        return sim

    def values(self, rasters):
        """The counter value each raster shows (None where it is no whole number)."""
        return counter_values(rasters, range(1, 3000))


class DriverEventsDelayOnly(Line):
    def test_an_event_of_every_code_before_printouts(self):
        """1,000 printouts every 10 ms, a driver event of each code 0 to 18 in
        turn 0 to 2 ms before every fifth trigger: none missing or repeated,
        no trigger on time finds its buffer not ready."""
        sim = self.start_printing("--interval-ms", "10", "--count", "1000", "--event-every", "5",
                                  "--event-codes", "0-18", "--event-lead-us", "0-2000")
        counts = self.finish(sim, 1000)
        self.assertEqual(counts["printed"], "1000", counts)
        self.assertGreaterEqual(int(counts["events"]), 200, counts)
        self.assertEqual(counts["not_ready_on_time"], "0", counts)
        self.expect_counters(sim.rasters(), 1000)
        self.assertIn("W99200", self.codes())  # the events were handled

    def test_printouts_merged_while_held_refill_both_buffers_in_print_order(self):
        """The head prints both buffers while the manager is stopped: the one
        printout signal left refills both, the one printed next first."""
        self.open(LABEL)
        self.assertEqual(self.send("CMD=10000"), END)
        wait_for(lambda: self.m.word("PrintReady1") == 1, what="print start")
        self.assertEqual((buffer_raster(self.m, 0), buffer_raster(self.m, 1)), (drawn("1"), drawn("2")))
        hold(self.m.proc.pid)
        try:
            for b in (0, 1):
                self.m.set_word(f"PrintReady{b}", 0)
                self.m.set_word("CurrentBuffor", b)
                os.kill(self.m.proc.pid, signal.SIGUSR1)  # merged with the first
        finally:
            os.kill(self.m.proc.pid, signal.SIGCONT)
        wait_for(lambda: self.m.word("PrintReady0") == 1 and self.m.word("PrintReady1") == 1, what="both refilled")
        self.assertEqual((buffer_raster(self.m, 0), buffer_raster(self.m, 1)), (drawn("3"), drawn("4")))
        # Buffer 1 printed alone: it gets the next label, buffer 0 keeps its own.
        self.m.set_word("PrintReady1", 0)
        self.m.set_word("CurrentBuffor", 1)
        signal_to(self.m, signal.SIGUSR1)
        wait_for(lambda: self.m.word("PrintReady1") == 1, what="buffer 1 refilled")
        self.assertEqual((buffer_raster(self.m, 0), buffer_raster(self.m, 1)), (drawn("3"), drawn("5")))
        self.assertNotIn("W1111", self.codes())


class HeldManager(Line):
    def test_four_holds_while_printing(self):
        """Four 40 ms holds (SIGSTOP, SIGCONT) during 500 printouts every 10 ms:
        all 500 printed, whole and in counter order, a few triggers not ready."""
        sim = self.start_printing("--interval-ms", "10", "--count", "500")
        pid = self.m.proc.pid
        for at in (80, 180, 280, 380):
            wait_for(lambda: sim.printouts() >= at, timeout=60, what=f"{at} printouts")
            os.kill(pid, signal.SIGSTOP)
            time.sleep(0.04)
            os.kill(pid, signal.SIGCONT)
        counts = self.finish(sim, 500)
        self.assertEqual(counts["printed"], "500", counts)
        self.assertLessEqual(int(counts["not_ready_on_time"]), 4 * 5, counts)
        self.expect_counters(sim.rasters(), 500)


class ProjectChangedWhilePrinting(Line):
    def test_12000_while_printing(self):
        """Command 12000 at random moments while printing every 10 ms: every
        label whole, the counter rising."""
        sim = self.start_printing("--interval-ms", "10", "--count", "300",
                                  label=project(COUNTER, BARCODE, width=520, height=96))
        rng = random.Random(7)
        nexts = set()
        while sim.printouts() < 260:
            time.sleep(rng.uniform(0.02, 0.15))
            nexts.add(self.m.word("CurrentBuffor") ^ 1)
            self.assertEqual(self.send("CMD=12000"), END)
        counts = self.finish(sim, 300)
        self.assertEqual(nexts, {0, 1})
        values = self.values(sim.rasters())
        self.assertEqual(len(values), 300)
        self.assertNotIn(None, values, "a torn or blank label")
        self.assertTrue(all(a < b for a, b in zip(values, values[1:])), values)
        self.assertLessEqual(int(counts["not_ready_on_time"]), 30, counts)


# A COM-port field right of the counter (columns 120 on), on a TCP port
# ("Socket5") or on the serial line (a pseudo-terminal at dev/ttyO2).
PORT_FIELD = """  <Object ObjectType="TextObject" ObjectName="Port" x="120" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="ComPort" UniqeID="VFcom" Port="{port}" CommunicationType="2"
                      FormattingString="%s" ReadyToPrintAfter="13"/>
  </Object>
"""
PORT_WIDTH = 520
OVERSIZED = "8" * 600  # more than a message slot holds


def message_box(path):
    return trimmed({(x, y) for x, y in read_pbm(path)[2] if x >= 120})


def clipped(text):
    """What the label shows of a text drawn from column 120: clipped at its right edge."""
    return trimmed({(x, y) for x, y in drawn(text) if x < PORT_WIDTH - 120})


class PortFlood(Line):
    """Messages at full speed while printing every 10 ms: valid ones, oversized
    ones and invalid UTF-8, from a TCP client and from a pseudo-terminal."""

    def flood(self, port, sender):
        valid = [str(n) for n in range(100, 400)]
        sim = self.start_printing("--interval-ms", "10", "--count", "300",
                                  label=project(COUNTER, PORT_FIELD.format(port=port), width=PORT_WIDTH))
        done = threading.Event()
        sent = [0]

        def send_all():
            rng = random.Random(5)
            i = 0
            while not done.is_set():
                kind = rng.randrange(20)
                data = (OVERSIZED.encode() if kind == 0 else b"\xff\xfe1" if kind == 1
                        else valid[i % len(valid)].encode())
                if sender(data + b"\r"):
                    sent[0] += 1
                i += 1

        t = threading.Thread(target=send_all)
        t.start()
        try:
            counts = self.finish(sim, 300, timeout=180)
        finally:
            done.set()
            t.join()
        self.assertEqual(counts["printed"], "300", counts)
        self.assertGreater(sent[0], 300)
        rasters = sim.rasters()
        values = self.values(rasters)
        self.assertNotIn(None, values, "a torn or blank counter")
        self.assertTrue(all(a < b for a, b in zip(values, values[1:])), values)
        # Every label shows one whole message as the project draws it: a valid
        # one, the oversized one as far as the label reaches, or none for a
        # message that is no UTF-8 (reported, drawn empty).
        shapes = {drawn(v) for v in valid} | {clipped(OVERSIZED[:k]) for k in range(1, 60)} | {frozenset()}
        bad = [os.path.basename(p) for p in rasters if message_box(p) not in shapes]
        self.assertEqual(bad, [])
        # A message read after a cut one (the queue was full) may be the invalid
        # one more often than it is sent; most labels still show one.
        self.assertGreater(sum(1 for p in rasters if message_box(p)), 150, "labels with a message")

    def test_tcp_client(self):
        holder = {}

        def sender(data):
            import socket
            if "s" not in holder:
                try:
                    holder["s"] = socket.create_connection(("127.0.0.1", 5005), timeout=5)
                except OSError:
                    time.sleep(0.01)
                    return False
            try:
                holder["s"].sendall(data)
                return True
            except OSError:
                holder.pop("s").close()
                return False

        try:
            self.flood("Socket5", sender)
        finally:
            if "s" in holder:
                holder["s"].close()

    def test_pseudo_terminal(self):
        master, slave = os.openpty()
        os.set_blocking(master, False)
        link = os.path.join(self.m.sysroot, "dev", "ttyO2")
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink(os.ttyname(slave), link)

        def sender(data):
            try:
                os.write(master, data)
                return True
            except BlockingIOError:
                time.sleep(0.001)
                return False

        try:
            self.flood("COM2", sender)
        finally:
            os.close(master)
            os.close(slave)


class EverySourceAtOnce(Line):
    def test_every_number_printed_once(self):
        """3,000 printouts every 10 ms with a port field (double buffering
        off), a driver event of each code 0 to 18 in turn before every trigger,
        a flood on the field's port, a command client, 40 ms holds of the
        manager and a full message file: the printed counter values are
        consecutive, each printed exactly once."""
        n = 3000
        line = LineMix(self.m, n)
        counts, values, unanswered = line.run(lambda *args: Simulator(self.m, *args))
        self.assertEqual(counts["printed"], str(n), counts)
        self.assertGreaterEqual(int(counts["events"]), n, counts)
        self.assertNotIn(None, values, "a torn or blank counter")
        self.assertEqual(LineMix.out_of_step(values), [],
                         "printouts whose number does not follow the one before (printout, before, shown)")
        self.assertEqual(values[0], 1)
        self.assertEqual(unanswered, [])


class MessageFile(Line):
    def test_warnings_while_the_message_file_is_full(self):
        """10,000 unconfirmed messages in the message file and a warning every
        20 ms while printing every 10 ms: no trigger on time finds its buffer
        not ready, the warning is posted once in its 5 s window, and the file
        then holds at most 1,000 messages, well-formed."""
        with open(self.m.msg_path, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_Messages>\n')
            for uid in range(1, 10001):
                f.write(f'  <Msg Type="W" ID="W1111" Priority="2" Time="5" Text="old" UID="{uid}"/>\n')
            f.write("</TVQ_Messages>\n")
        began = time.monotonic()
        sim = self.start_printing("--interval-ms", "10", "--count", "300", "--event-every", "2",
                                  "--event-codes", "16")
        counts = self.finish(sim, 300)
        windows = 1 + int((time.monotonic() - began) // 5)
        self.assertEqual(counts["not_ready_on_time"], "0", counts)
        self.expect_counters(sim.rasters(), 300)
        self.barrier()  # every post handed on before it is done
        messages = self.m.messages()
        self.assertLessEqual(len(messages), 1000)
        self.assertIn(self.codes().count("W99200"), range(1, windows + 1))
        self.assertEqual(messages[-1]["ID"], "I99200")
        self.assertNotIn("1", [x["UID"] for x in messages])
        lint = subprocess.run(["xmllint", "--noout", self.m.msg_path], capture_output=True, text=True)
        self.assertEqual(lint.returncode, 0, lint.stderr)


if __name__ == "__main__":
    unittest.main()
