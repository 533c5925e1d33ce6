#!/usr/bin/python3
"""How long a print stop takes, and how long another client's statistics report
(30030) sent right behind it waits, with the simulated head answering, held
(SIGSTOP), dead but not reaped, or alive and silent (the stop's limit). A
real printer-mode manager prints a counter label every 10 ms; each round starts
the line anew, and the cases alternate.

    bench/stop_wait.py [BUILD_DIR ...] [--rounds N]

BUILD_DIR holds tvq-editor_manager, Notix and phead-sim (default: build-bench,
a Release build). Builds given side by side run in alternating rounds.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

CASES = ("answering", "held", "dead", "silent")


def one_round(build, case):
    """Seconds to the stop's answer and to the report's answer."""
    os.environ["TVQ_BIN_DIR"] = build
    import tvqmanager
    import test_printer_cycle
    tvqmanager.BIN_DIR = build
    test_printer_cycle.SIM = os.path.join(build, "phead-sim")
    from printermanager import PrinterManager, process_state, wait_for
    from test_printer_line import LABEL
    from tvqmanager import END, read_answer, request

    m = PrinterManager(driver_in_memory=True)
    sim = silent = None
    try:
        m.start()
        assert m.open_project(LABEL) == END
        sim = test_printer_cycle.Simulator(m, "--interval-ms", "10", "--count", "100000")
        assert m.send("CMD=10000") == END
        wait_for(lambda: m.word("MadePrintouts") >= 20, timeout=60, what="20 printouts")
        if case in ("held", "silent"):
            os.kill(sim.proc.pid, signal.SIGSTOP)
            wait_for(lambda: process_state(sim.proc.pid) == "T", what="held")
        elif case == "dead":
            os.kill(sim.proc.pid, signal.SIGKILL)
            wait_for(lambda: process_state(sim.proc.pid) == "Z", what="dead")
        if case == "silent":
            silent = subprocess.Popen(["sleep", "600"])
            m.set_word("DriverPid", silent.pid)
        stop, report = m.connect(), m.connect()
        sent = time.monotonic()
        stop.sendall(request("CMD=10002"))
        report.sendall(request("CMD=30030", "ReportCmd=8"))
        answers = []
        for s in (stop, report):
            answer = read_answer(s)
            answers.append(time.monotonic() - sent)
            assert answer.endswith(END), answer
            s.close()
        return answers
    finally:
        if silent:
            silent.kill()
            silent.wait()
        if sim:
            if sim.proc.poll() is None:
                os.kill(sim.proc.pid, signal.SIGCONT)
                sim.proc.terminate()
            sim.proc.communicate()
        m.stop()
        m.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builds", nargs="*", default=[os.path.join(HERE, "..", "build-bench")])
    ap.add_argument("--rounds", type=int, default=5)
    a = ap.parse_args()
    times = {}
    for _ in range(a.rounds):
        for case in CASES:
            for build in a.builds:
                times.setdefault((build, case), []).append(one_round(os.path.abspath(build), case))
    print(f"{'build':<20}{'head':<11}{'stop median':>12}{'stop max':>10}{'30030 median':>14}{'30030 max':>11}  (ms)")
    for (build, case), rounds in times.items():
        stop = [r[0] * 1000 for r in rounds]
        report = [r[1] * 1000 for r in rounds]
        print(f"{os.path.basename(os.path.abspath(build)):<20}{case:<11}{statistics.median(stop):>12.1f}"
              f"{max(stop):>10.1f}{statistics.median(report):>14.1f}{max(report):>11.1f}")


if __name__ == "__main__":
    main()
