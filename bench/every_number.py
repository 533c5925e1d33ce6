#!/usr/bin/python3
"""Soak run of the print line with every source at once (tests/e2e/linemix.py):
a trigger every 10 ms with a driver event before each, a flood on the port
field's TCP port, a command client, 40 ms holds of the manager and a full
message file. Each printout's counter value is read from its raster; the run
reports numbers that do not follow the one before (lost or repeated), labels
with no whole number, and the simulator's counts. Builds given side by side
run in alternating rounds.

    bench/every_number.py [BUILD_DIR ...] [--printouts N] [--rounds N]

BUILD_DIR holds tvq-editor_manager, Notix and phead-sim (default: build-bench,
a Release build).
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def run(build, printouts, seed):
    os.environ["TVQ_BIN_DIR"] = build
    import tvqmanager
    import test_printer_cycle
    tvqmanager.BIN_DIR = build
    test_printer_cycle.SIM = os.path.join(build, "phead-sim")
    from linemix import LineMix
    from printermanager import PrinterManager

    m = PrinterManager(driver_in_memory=True)
    try:
        m.start()
        began = time.monotonic()
        counts, values, unanswered = LineMix(m, printouts, seed).run(
            lambda *args: test_printer_cycle.Simulator(m, *args))
        took = time.monotonic() - began
        return counts, values, unanswered, took
    finally:
        m.stop()
        m.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builds", nargs="*", default=[os.path.join(HERE, "..", "build-bench")])
    ap.add_argument("--printouts", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=1)
    a = ap.parse_args()
    print(f"{'build':<28}{'round':>6}{'printed':>9}{'events':>8}{'not ready':>10}{'out of step':>12}"
          f"{'no number':>10}{'unanswered':>11}{'s':>7}  first out of step")
    for r in range(a.rounds):
        for build in a.builds:
            counts, values, unanswered, took = run(os.path.abspath(build), a.printouts, 11 + r)
            from linemix import LineMix
            wrong = LineMix.out_of_step(values)
            print(f"{os.path.basename(os.path.abspath(build)):<28}{r + 1:>6}{counts.get('printed', '?'):>9}"
                  f"{counts.get('events', '?'):>8}{counts.get('not_ready', '?'):>10}{len(wrong):>12}"
                  f"{values.count(None):>10}{len(unanswered):>11}{took:>7.0f}  {wrong[:3] or '-'}", flush=True)


if __name__ == "__main__":
    main()
