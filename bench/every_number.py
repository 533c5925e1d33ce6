#!/usr/bin/python3
"""Soak run of the print line with every source at once (tests/e2e/linemix.py):
a trigger every 10 ms with a driver event before each, a flood on the port
field's TCP port, a command client, 40 ms holds of the manager and a full
message file. Each printout's counter value is read from its raster; the run
reports numbers that do not follow the one before (lost or repeated), labels
with no whole number, and the simulator's counts: triggers not ready, those of
them where the simulator kept its own schedule since it asked for the refill
and did not find the manager's print thread runnable without having run since
(the manager's: "on time"), those where it did ("withheld": the machine kept
the manager off the CPU) and the simulator's worst lateness.
Builds given side by side run in alternating rounds.

    bench/every_number.py [BUILD_DIR ...] [--printouts N] [--rounds N]
                          [--plain] [--load] [--explain]

--plain runs the head alone, with a driver event of each code 0 to 18 in turn
0 to 2 ms before every fifth trigger (no flood, commands, holds or message
file): every trigger not ready there is the manager's or the machine's.

--load runs CPU spinners and a disk writer (on the data root's disk) beside
each round. --explain samples the manager's two threads every half
millisecond (state, kernel wait channel, and the kernel stack of one in
uninterruptible sleep) and prints, for each run of not-ready triggers, the
simulator's lateness and what the manager's threads did meanwhile.

BUILD_DIR holds tvq-editor_manager, Notix and phead-sim (default: build-bench,
a Release build).
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


class Load:
    """CPU spinners (one per two cores) and a writer of 256 MB files on the
    disk of `folder`, each file written, flushed and removed in turn."""

    def __init__(self, folder):
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                      for _ in range(max(1, os.cpu_count() // 2))]
        target = os.path.join(folder, "load.bin")
        self.procs.append(subprocess.Popen(
            ["sh", "-c", f'while :; do dd if=/dev/zero of="{target}" bs=1M count=256 conv=fsync 2>/dev/null; '
                         f'rm -f "{target}"; done']))

    def stop(self):
        for p in self.procs:
            p.kill()
            p.wait()


class ThreadSampler:
    """Samples the state and wait channel of every thread of process `pid`;
    the kernel stack of a thread found in uninterruptible sleep ("D")."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []  # (monotonic us, tid, state, wchan, stack, ns run, ns waiting to run, cpu)
        self.cpus = []     # (monotonic us, [ticks counted by each CPU so far])
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def read(self, tid, name):
        try:
            with open(f"/proc/{self.pid}/task/{tid}/{name}") as f:
                return f.read()
        except OSError:
            return ""

    def run(self):
        while not self.done.is_set():
            now = int(time.monotonic() * 1e6)
            try:
                tids = os.listdir(f"/proc/{self.pid}/task")
            except OSError:
                break
            with open("/proc/stat") as f:
                self.cpus.append((now, [sum(int(x) for x in l.split()[1:]) for l in f
                                        if l.startswith("cpu") and l[3].isdigit()]))
            for tid in tids:
                stat = self.read(tid, "stat")
                if not stat:
                    continue
                fields = stat.rpartition(")")[2].split()
                state, cpu = fields[0], int(fields[36])
                wchan = self.read(tid, "wchan") if state != "R" else ""
                stack = self.read(tid, "stack") if state == "D" else ""
                run, wait = (int(x) for x in (self.read(tid, "schedstat").split() or ["0", "0"])[:2])
                self.samples.append((now, int(tid), state, wchan, stack, run, wait, cpu))
            time.sleep(0.0005)

    def stop(self):
        self.done.set()
        self.thread.join()


def explain(record_path, sampler, pid):
    """Each run of not-ready triggers: its first printout, length, the
    simulator's worst lateness in it, and the manager's threads' states in
    the window from the refill's request to the last trigger of the run, with
    the time each thread ran and waited to run (ms) meanwhile, the CPUs it was
    on, and the clock ticks each of those CPUs counted in the window (a CPU
    that runs counts one every 10 ms, busy or idle; one that the host does
    not run counts none)."""
    samples = sampler.samples
    rows = []
    with open(record_path) as f:
        for line in f:
            if not line.startswith("#"):
                rows.append([int(x) for x in line.split()])
    # at_us trigger printed buffer ready trigger_late_us signal_late_us event_late_us
    runs, i = [], 0
    while i < len(rows):
        if rows[i][4] == 0:
            j = i
            while j < len(rows) and rows[j][4] == 0:
                j += 1
            runs.append((i, j))
            i = j
        else:
            i += 1
    out = []
    for i, j in runs:
        buffer = rows[i][3]
        start = next((k for k in range(i - 1, -1, -1) if rows[k][3] == buffer and rows[k][4] == 1), i)
        begin, end = rows[start][0], rows[j - 1][0]
        late = max(max(r[5], r[6], r[7]) for r in rows[start:j])
        seen = collections.defaultdict(collections.Counter)
        stacks = collections.Counter()
        times = {}
        for at, tid, state, wchan, stack, run, wait, cpu in samples:
            if begin <= at <= end:
                who = "loop" if tid == pid else f"thread {tid}"
                seen[who][f"cpu {cpu}"] += 1
                first = times.setdefault(who, [run, wait, run, wait])
                first[2:] = [run, wait]
                seen[who][f"{state}:{wchan or '-'}"] += 1
                if stack:
                    stacks[(who, " < ".join(l.split("]")[-1].strip().split("+")[0]
                                            for l in stack.splitlines()[:6]))] += 1
        for who, (run0, wait0, run1, wait1) in times.items():
            seen[who]["ran ms"] = round((run1 - run0) / 1e6, 1)
            seen[who]["waited to run ms"] = round((wait1 - wait0) / 1e6, 1)
        ticks = [c for at, c in sampler.cpus if begin <= at <= end]
        counted = [b - a for a, b in zip(ticks[0], ticks[-1])] if len(ticks) > 1 else []
        seen["ticks per CPU"] = counted
        out.append((rows[i][2], j - i, (end - begin) / 1000, late / 1000, dict(seen), stacks.most_common(3)))
    return out


def plain_line(m, printouts, record):
    import test_printer_cycle
    from printermanager import wait_for
    from test_printer_line import LABEL
    from tvqmanager import END

    assert m.open_project(LABEL) == END
    sim = test_printer_cycle.Simulator(m, "--interval-ms", "10", "--count", str(printouts), "--event-every", "5",
                                       "--event-codes", "0-18", "--event-lead-us", "0-2000", "--record", record)
    assert m.send("CMD=10000") == END
    wait_for(lambda: sim.printouts() >= printouts or sim.proc.poll() is not None, timeout=printouts * 0.1 + 100,
             what=f"{printouts} printouts", every=0.1)
    assert m.send("CMD=10002") == END
    counts = sim.finish()
    return counts, test_printer_cycle.counter_values(sim.rasters(), range(1, 2 * printouts)), []


def run(build, printouts, seed, plain, load, sample):
    os.environ["TVQ_BIN_DIR"] = build
    import tvqmanager
    import test_printer_cycle
    tvqmanager.BIN_DIR = build
    test_printer_cycle.SIM = os.path.join(build, "phead-sim")
    from linemix import LineMix
    from printermanager import PrinterManager

    m = PrinterManager(driver_in_memory=True)
    record = os.path.join(m.tmp, "triggers.txt")
    loader = sampler = None
    try:
        m.start()
        loader = Load(m.root) if load else None
        sampler = ThreadSampler(m.proc.pid) if sample else None
        began = time.monotonic()
        if plain:
            counts, values, unanswered = plain_line(m, printouts, record)
        else:
            counts, values, unanswered = LineMix(m, printouts, seed).run(
                lambda *args: test_printer_cycle.Simulator(m, *args, "--record", record))
        took = time.monotonic() - began
        if sampler:
            sampler.stop()
        runs = explain(record, sampler, m.proc.pid) if sample else []
        return counts, values, unanswered, took, runs
    finally:
        if sampler:
            sampler.stop()
        if loader:
            loader.stop()
        m.stop()
        m.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builds", nargs="*", default=[os.path.join(HERE, "..", "build-bench")])
    ap.add_argument("--printouts", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--load", action="store_true")
    ap.add_argument("--explain", action="store_true")
    a = ap.parse_args()
    print(f"{'build':<28}{'round':>6}{'printed':>9}{'events':>8}{'not ready':>10}{'on time':>8}{'withheld':>9}{'sim late':>9}"
          f"{'out of step':>12}{'no number':>10}{'unanswered':>11}{'s':>7}  first out of step")
    from linemix import LineMix
    for r in range(a.rounds):
        for build in a.builds:
            counts, values, unanswered, took, runs = run(os.path.abspath(build), a.printouts, 11 + r,
                                                         a.plain, a.load, a.explain)
            wrong = LineMix.out_of_step(values)
            print(f"{os.path.basename(os.path.abspath(build)):<28}{r + 1:>6}{counts.get('printed', '?'):>9}"
                  f"{counts.get('events', '?'):>8}{counts.get('not_ready', '?'):>10}"
                  f"{counts.get('not_ready_on_time', '?'):>8}{counts.get('not_ready_cpu_withheld', '?'):>9}{int(counts.get('late_max_us', 0)) / 1000:>8.1f}m"
                  f"{len(wrong):>12}{values.count(None):>10}{len(unanswered):>11}{took:>7.0f}  {wrong[:3] or '-'}",
                  flush=True)
            for first, n, window, late, seen, stacks in runs:
                print(f"    not ready from printout {first}: {n} in a row, window {window:.1f} ms, "
                      f"simulator late {late:.2f} ms; threads {seen}; stacks {stacks}", flush=True)


if __name__ == "__main__":
    main()
