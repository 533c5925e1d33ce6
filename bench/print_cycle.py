#!/usr/bin/python3
"""Refill time of the print cycle: a printer-mode manager on a stand-in driver
folder prints a 1000 x 128 dot label (a text, a counter and a date-time field)
under the print-head simulator, which triggers at a fixed interval (5 ms by
default). Each printout is measured from the simulator's SIGUSR1 to the
refilled buffer's PrintReady reading 1 (the simulator spins on the page until
it sees the refill, past the next trigger too; one not seen before its buffer
is printed again counts as late, and over the deadline). Every refill seen
counts in the median, p99 and maximum. Two runs side by side: idle, and with a
client sending printer commands back to back. The data root, with the
variable-field store file, lies in the system's temporary folder (on the disk
where that is a disk).

    bench/print_cycle.py [BUILD_DIR] [--printouts N] [--interval-ms N] [--sim PHEAD_SIM]

BUILD_DIR holds tvq-editor_manager, Notix and phead-sim (default: build-bench,
a Release build; a sanitizer build gives slower figures). --sim takes the
simulator from elsewhere (to measure two managers with one head).
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

# The head the figures stand against (the label's columns printed at this speed).
SPEED_M_PER_MIN = 300
DPI = 600
COLUMNS = 1000

LABEL = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="1000" h="128"/>
  <Object ObjectType="TextObject" ObjectName="Text" x="0" y="0" w="10" h="32" AutoSize="1"
          Text="LOT A-2217 BEST BEFORE" FontName="fonts/Default/Font_32x24.xml" FontSize="32" FontSizeY="32"
          LetterSpacing="2"/>
  <Object ObjectType="TextObject" ObjectName="Counter" x="0" y="48" w="10" h="32" AutoSize="1"
          Text="" FontName="fonts/Default/Font_32x24.xml" FontSize="32" FontSizeY="32" LetterSpacing="2">
    <VariableFManager VarFManType="Counter" UniqeID="VFcnt" CascadeDir="0" Min_1="0" Max_1="9999999"
                      StartVal_1="1" Step_1="1" StartMode_1="2" Visible_1="1" FormattingString_1="%07d"/>
  </Object>
  <Object ObjectType="TextObject" ObjectName="Date" x="0" y="96" w="10" h="25" AutoSize="1"
          Text="" FontName="fonts/Default/Font_25x19.xml" FontSize="25" FontSizeY="25" LetterSpacing="2">
    <VariableFManager VarFManType="UnivDateTime" UniqeID="VFdt" FormattingString="%Y-%m-%d %H:%M:%S"/>
  </Object>
</TVQ_PrinterProject>
"""


def run(build, sim_path, printouts, interval_ms, with_client):
    os.environ["TVQ_BIN_DIR"] = build
    from printermanager import PrinterManager
    from tvqmanager import request

    m = PrinterManager(driver_in_memory=True)  # driver files in memory, as sysfs is
    try:
        m.start()
        path = os.path.join(m.root, "projects", "bench.prj")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(LABEL)
        assert m.send("CMD=11010", "ProjectPath=projects/bench.prj").endswith(b"__END__\n")
        latency = os.path.join(m.tmp, "latency.txt")
        # The simulator spins on the page; at a real-time priority below the manager's
        # the machine's other load does not stretch the figures.
        rt = ["chrt", "-f", "50"] if subprocess.run(["chrt", "-f", "1", "true"]).returncode == 0 else []
        sim = subprocess.Popen(rt + [sim_path, "run", m.sysroot,
                                "--interval-ms", str(interval_ms), "--count", str(printouts), "--latency", latency,
                                "--timeout", "900", "--measure-ms", "10", "--exit-after-count"],
                               stdout=subprocess.PIPE, text=True)
        done = threading.Event()
        sent = [0]

        def client():
            cmds = [("CMD=11020", "ProjectPath=projects/bench.prj"), ("CMD=12005",), ("CMD=13100",),
                    ("CMD=30030", "ReportCmd=8"), ("CMD=10050",)]
            while not done.is_set():
                m.exchange(request(*cmds[sent[0] % len(cmds)]))
                sent[0] += 1

        t = threading.Thread(target=client) if with_client else None
        if t:
            t.start()
        m.send("CMD=10000")
        out, _ = sim.communicate(timeout=1000)  # ends after the count
        done.set()
        if t:
            t.join()
        m.send("CMD=10002")
        with open(latency) as f:
            values = [int(x) / 1e6 for x in f.read().split()]
        counts = dict(kv.split("=") for kv in out.split())
        warnings = [x["ID"] for x in m.messages() if x["ID"] in ("W1111", "W1112")]
        return values, counts, sent[0], warnings
    finally:
        m.stop()
        m.close()


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build-bench"))
    ap.add_argument("--printouts", type=int, default=10000)
    ap.add_argument("--interval-ms", type=int, default=5)
    ap.add_argument("--sim", help="the simulator (default: BUILD_DIR/phead-sim)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    sim_path = os.path.abspath(a.sim) if a.sim else os.path.join(build, "phead-sim")

    columns_per_s = SPEED_M_PER_MIN / 60 / 0.0254 * DPI
    deadline_ms = COLUMNS / columns_per_s * 1000
    print(f"label {COLUMNS} x 128 dots; head at {SPEED_M_PER_MIN} m/min, {DPI} dpi = {columns_per_s:,.0f} columns/s")
    print(f"refill deadline (double buffering): {deadline_ms:.2f} ms; trigger every {a.interval_ms} ms")
    print(f"{'run':<10}{'printouts':>10}{'median ms':>11}{'p99 ms':>9}{'max ms':>9}"
          f"{f'> {deadline_ms:.2f}':>9}{'late':>6}{'not ready':>10}{'commands':>10}  warnings")
    for name, client in (("idle", False), ("commands", True)):
        values, counts, sent, warnings = run(build, sim_path, a.printouts, a.interval_ms, client)
        late = int(counts.get("late", 0))
        med, p99, mx = statistics.median(values), percentile(values, 99), max(values)
        # A refill never seen took at least two trigger intervals: its time is unknown.
        mx_text = f">{2 * a.interval_ms}" if late and 2 * a.interval_ms > mx else f"{mx:.3f}"
        over = sum(v > deadline_ms for v in values) + late
        print(f"{name:<10}{counts.get('printed', '?'):>10}{med:>11.3f}{p99:>9.3f}{mx_text:>9}{over:>9}"
              f"{late:>6}{counts.get('not_ready', '?'):>10}{sent:>10}  "
              f"{','.join(sorted(set(warnings))) or '-'}", flush=True)


if __name__ == "__main__":
    main()
