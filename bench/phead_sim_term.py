#!/usr/bin/python3
"""How soon the print-head simulator ends after SIGTERM while it catches up with long
driver journals (20,000 control lines, a 16 MB parameters journal), side by side with
the same simulator at rest on empty journals. Rounds alternate; each sends SIGTERM at a
different point of the catch-up (0 to --spread-ms after the handler is in place).

    bench/phead_sim_term.py [BUILD_DIR] [--rounds N] [--spread-ms N]

BUILD_DIR holds phead-sim (default: build-bench).
"""
import argparse
import os
import random
import shutil
import signal
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from headsim import make_long_journals, start, wait_handler  # noqa: E402


def one_round(sim, root, control, delay):
    """Seconds from SIGTERM to the simulator's end, and whether it had caught up."""
    proc = start(sim, root)
    try:
        wait_handler(proc)
        time.sleep(delay)
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=600)
        took = time.monotonic() - sent
        proc.stdout.read()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
    with open(control) as f:
        caught_up = "(D0110)" in f.read()
    return took, caught_up


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build-bench"))
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--spread-ms", type=float, default=1000)
    a = ap.parse_args()
    sim = os.path.join(a.build, "phead-sim")
    tmp = tempfile.mkdtemp(prefix="tvq-bench-sim-")
    try:
        long_root, rest_root = os.path.join(tmp, "long"), os.path.join(tmp, "rest")
        long_control = make_long_journals(sim, long_root)
        rest_control = make_long_journals(sim, rest_root, control_lines=2, parameters_bytes=0)
        rng = random.Random(1)
        figures = {"catch-up": [], "at rest": []}
        finished = 0
        for _ in range(a.rounds):
            delay = rng.uniform(0, a.spread_ms / 1000)
            took, caught_up = one_round(sim, long_root, long_control, delay)
            figures["catch-up"].append(took)
            finished += caught_up
            took, _ = one_round(sim, rest_root, rest_control, 0.05)
            figures["at rest"].append(took)
        for name, values in figures.items():
            print(f"{name:9}: SIGTERM to exit median {statistics.median(values) * 1000:7.1f} ms, "
                  f"max {max(values) * 1000:7.1f} ms over {len(values)} rounds")
        ratio = statistics.median(figures["catch-up"]) / statistics.median(figures["at rest"])
        print(f"ratio of medians (catch-up / at rest): {ratio:.2f}; "
              f"rounds that caught up before the signal: {finished} of {a.rounds}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
