"""Every source of a production line at once against a printer-mode manager:
a trigger every 10 ms, a driver event of each code 0 to 18 in turn before
every trigger, a flood on a port field's TCP port (valid, oversized and
invalid UTF-8 messages), a command client, 40 ms holds of the manager
(SIGSTOP, SIGCONT) every 1 to 2 s and a message file of 10,000 messages.
Used by the line test and the soak benchmark."""
import os
import random
import signal
import socket
import threading
import time

from printermanager import wait_for
from test_printer_cycle import COUNTER, counter_values, project
from tvqmanager import END, request

PORT = 5004
# A port field right of the counter; the flood's messages go there.
PORT_FIELD = """  <Object ObjectType="TextObject" ObjectName="Port" x="120" y="0" w="10" h="16" AutoSize="1"
          Text="" FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1">
    <VariableFManager VarFManType="ComPort" UniqeID="VFcom" Port="Socket{port}" CommunicationType="2"
                      FormattingString="%s" ReadyToPrintAfter="13"/>
  </Object>
"""
OVERSIZED = "8" * 600
COMMANDS = [("CMD=11020",), ("CMD=12005",), ("CMD=13100", "MsgUID=1"), ("CMD=30030", "ReportCmd=8"),
            ("CMD=10050",), ("CMD=20010",)]


class LineMix:
    def __init__(self, m, printouts, seed=11):
        self.m = m
        self.n = printouts
        self.seed = seed

    def run(self, simulator):
        """Prints self.n labels with every source running; simulator(*args)
        starts the head. Returns the simulator's counts, the counter value of
        each printout (None: no whole number) and the commands not answered."""
        m = self.m
        with open(m.msg_path, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_Messages>\n')
            for uid in range(1, 10001):
                f.write(f'  <Msg Type="W" ID="W1111" Priority="2" Time="5" Text="old" UID="{uid}"/>\n')
            f.write("</TVQ_Messages>\n")
        path = os.path.join(m.root, "projects", "line.prj")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(project(COUNTER, PORT_FIELD.format(port=PORT - 5000), width=520))
        assert m.send("CMD=11010", "ProjectPath=projects/line.prj") == END
        sim = simulator("--interval-ms", "10", "--count", str(self.n), "--event-every", "1",
                        "--event-codes", "0-18", "--event-lead-us", "0-2000")
        assert m.send("CMD=10000") == END
        done = threading.Event()
        pid = m.proc.pid
        unanswered = []

        def flood():
            rng = random.Random(self.seed)
            conn = None
            while not done.is_set():
                kind = rng.randrange(20)
                data = (OVERSIZED.encode() if kind == 0 else b"\xff\xfe1" if kind == 1
                        else str(rng.randrange(100, 400)).encode()) + b"\r"
                try:
                    if conn is None:
                        conn = socket.create_connection(("127.0.0.1", PORT), timeout=5)
                    conn.sendall(data)
                except OSError:
                    if conn:
                        conn.close()
                    conn = None
                    time.sleep(0.01)
            if conn:
                conn.close()

        def commands():
            i = 0
            while not done.is_set():
                cmd = COMMANDS[i % len(COMMANDS)]
                try:
                    answer = m.exchange(request(*cmd))
                except OSError as e:
                    answer = repr(e).encode()
                if not answer.endswith(END):
                    unanswered.append((cmd, answer))
                i += 1
                time.sleep(0.02)

        def holds():
            rng = random.Random(self.seed + 2)
            while not done.wait(rng.uniform(1.0, 2.0)):
                os.kill(pid, signal.SIGSTOP)
                time.sleep(0.04)
                os.kill(pid, signal.SIGCONT)

        workers = [threading.Thread(target=w) for w in (flood, commands, holds)]
        for t in workers:
            t.start()
        try:
            wait_for(lambda: sim.printouts() >= self.n or sim.proc.poll() is not None, timeout=self.n * 0.1 + 100,
                     what=f"{self.n} printouts", every=0.1)
        finally:
            done.set()
            for t in workers:
                t.join()
        assert m.send("CMD=10002") == END
        counts = sim.finish()
        values = counter_values(sim.rasters(), range(1, 2 * self.n))
        return counts, values, unanswered

    @staticmethod
    def out_of_step(values):
        """(printout, value before, value shown) wherever a value does not follow the one before."""
        return [(i, a, b) for i, (a, b) in enumerate(zip(values, values[1:]), 2)
                if a is None or b is None or b != a + 1]
