#!/usr/bin/python3
"""A line under a flood of driver warnings: a printer-mode manager with a full
message file (1,000 messages) prints a small counter label under the print-head
simulator, a trigger every 2 ms. In the flood phase the simulator sends a
driver event before every trigger, codes 16, 17 and 18 in turn (500 a second,
each a warning the manager would post); in the quiet phase, with the same
manager, none. Each phase's line: printouts, triggers that found their buffer
not ready, and of those the ones the simulator blames on the manager
("not_ready_on_time": the simulator kept its schedule and the machine let the
manager run), the posts that reached the message file, and the command round
trip (an unknown command) measured meanwhile.

    bench/message_flood_line.py [BUILD_DIR] [--printouts N] [--interval-ms N]

BUILD_DIR holds tvq-editor_manager, Notix.dll and phead-sim (default:
build-bench, a Release build; a sanitizer build gives slower figures).
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def full_file(count):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<TVQ_Messages>"]
    lines += [f'  <Msg Type="W" ID="W1111" Priority="2" Time="5" Text="t" UID="{uid}"/>'
              for uid in range(1, count + 1)]
    return "\n".join(lines + ["</TVQ_Messages>", ""])


def phase(m, sim_path, printouts, interval_ms, events):
    from tvqmanager import request
    rt = ["chrt", "-f", "50"] if subprocess.run(["chrt", "-f", "1", "true"]).returncode == 0 else []
    args = [sim_path, "run", m.sysroot, "--interval-ms", str(interval_ms), "--count", str(printouts),
            "--timeout", "900", "--measure-ms", "10", "--exit-after-count"]
    if events:
        args += ["--event-every", "1", "--event-codes", "16-18", "--event-lead-us", "0-1000"]
    def last_uid():
        return max((int(x["UID"]) for x in m.messages()), default=0)

    before = last_uid()
    # The simulator follows the control journal from its start: the last phase's
    # stop would end it, so the journal keeps only the manager's pid.
    with open(m.driver_file("control") + ".journal", "w") as f:
        f.write(f"PID={m.proc.pid}\n")
    sim = subprocess.Popen(rt + args, stdout=subprocess.PIPE, text=True)
    done = threading.Event()
    trips = []

    def client():
        while not done.is_set():
            t = time.monotonic()
            m.exchange(request("CMD=19999"))  # unknown: answered at once
            trips.append((time.monotonic() - t) * 1000)
            time.sleep(0.01)

    t = threading.Thread(target=client)
    t.start()
    m.send("CMD=10000")
    out, _ = sim.communicate(timeout=1000)
    done.set()
    t.join()
    m.send("CMD=10002")
    counts = dict(kv.split("=") for kv in out.split())
    return counts, trips, last_uid() - before


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build-bench"))
    ap.add_argument("--printouts", type=int, default=7500)  # 15 s at 2 ms
    ap.add_argument("--interval-ms", type=int, default=2)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    os.environ["TVQ_BIN_DIR"] = build
    from printermanager import PrinterManager
    from test_printer_cycle import COUNTER, project

    m = PrinterManager(driver_in_memory=True)
    try:
        m.start()
        path = os.path.join(m.root, "projects", "bench.prj")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(project(COUNTER, width=200, height=32))
        assert m.send("CMD=11010", "ProjectPath=projects/bench.prj").endswith(b"__END__\n")
        with open(m.msg_path + ".new", "w") as f:
            f.write(full_file(1000))
        os.replace(m.msg_path + ".new", m.msg_path)
        print(f"trigger every {a.interval_ms} ms, {a.printouts} printouts a phase, message file full (1000)")
        print(f"{'phase':<8}{'printed':>9}{'not ready':>11}{'on time':>9}{'events':>8}{'posted':>8}"
              f"{'cmd median ms':>15}{'cmd max ms':>12}")
        for name, events in (("flood", True), ("quiet", False)):
            counts, trips, posted = phase(m, os.path.join(build, "phead-sim"), a.printouts, a.interval_ms, events)
            print(f"{name:<8}{counts.get('printed', '?'):>9}{counts.get('not_ready', '?'):>11}"
                  f"{counts.get('not_ready_on_time', '?'):>9}{counts.get('events', '?'):>8}{posted:>8}"
                  f"{statistics.median(trips):>15.3f}{max(trips):>12.3f}", flush=True)
    finally:
        m.stop()
        m.close()


if __name__ == "__main__":
    main()
