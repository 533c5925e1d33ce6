#!/usr/bin/env bash
# Throughput of the batch generator (Release build, in build-bench/): `batchgen -d` on
# seeded CSV files of 100 and 1,000 rows against a warm manager, beside the reference
# client bench/tools/batch_floor.cpp: the same frames per row (2000, 1300, 2000, 1020,
# each on its own connection) and the same exchange-file edits done in the leanest
# way, the floor. Both sets of projects are compared byte for byte. The two alternate
# round by round (each round starts with the other), on a data root on disk and on
# tmpfs (/dev/shm). Reports projects per second (median of the rounds) and batchgen's
# rate as a share of the floor (median of the rounds' ratios, and the worst round).
# Usage: bench/batchgen.sh [rounds (9)] [warmup rounds] [disk|tmpfs|both] [row counts] [build folder]
#        [before build folder]
# (a Release build folder of the programs, e.g. one of an older commit; by default
# build-bench, built here). With a before build its batchgen runs as a third side,
# against the same manager and floor, so that both batchgens' shares come from one run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
runs="${1:-9}"
warmup="${2:-1}"
where="${3:-both}"
counts="${4:-100 1000}"
build="$repo/build-bench"
if [ -n "${5:-}" ]; then
  build="$(cd "$5" && pwd)"
else
  bash bench/build_release.sh "$build" tvq-editor_manager Notix batchgen batch_floor
fi
before="${6:+$(cd "$6" && pwd)}"

manager_pid=""
cleanup() {
  [ -n "$manager_pid" ] && kill -TERM "$manager_pid" 2>/dev/null && wait "$manager_pid" 2>/dev/null
  [ -n "${work:-}" ] && rm -rf "$work"
  [ -n "${shm:-}" ] && rm -rf "$shm"
}
trap cleanup EXIT

bench_on() {
  local label="$1" base="$2"
  export ALLUSERSPROFILE="$base/AllUsers" TVQ_SYSROOT="$base/sysroot"
  mkdir -p "$ALLUSERSPROFILE" "$TVQ_SYSROOT"
  local root
  root="$(bash scripts/make-dataroot.sh "$ALLUSERSPROFILE" "$build")"
  (cd "$root/bin" && exec ./tvq-editor_manager >/dev/null 2>&1) &
  manager_pid=$!
  local sock="$root/tmp/editor/socket_editor"
  for _ in $(seq 200); do [ -S "$sock" ] && break; sleep 0.05; done
  for rows in $counts; do
    local csv="$base/rows$rows.csv"
    python3 - "$csv" "$rows" <<'PY'
import sys
heights = [5, 7, 12, 16, 25, 32]
with open(sys.argv[1], "w") as f:
    for i in range(int(sys.argv[2])):
        f.write(f"{i};Row {i} text;{heights[i % 6]}\n")
PY
    python3 - "$rows" "$label" "$runs" "$warmup" "$root" "$csv" "$build" "$sock" "$before" <<'PY'
import os, shutil, statistics, subprocess, sys, time
rows, label, runs, warmup = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
root, csv, build, sock, before = sys.argv[5:10]
sides = {
    "batchgen": ([f"{build}/batchgen", "-d", csv, "Bench", "0"], "Bench"),
    "floor": ([f"{build}/batch_floor", sock, csv, "Floor", root], "Floor"),
}
if before:
    sides["before"] = ([f"{before}/batchgen", "-d", csv, "Before", "0"], "Before")
def run(name):
    argv, folder = sides[name]
    shutil.rmtree(f"{root}/projects/{folder}", ignore_errors=True)
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start
times = {name: [] for name in sides}
for round_ in range(warmup + runs):
    order = list(sides) if round_ % 2 == 0 else list(sides)[::-1]
    for name in order:
        t = run(name)
        if round_ >= warmup:
            times[name].append(t)
b = rows / statistics.median(times["batchgen"])
f = rows / statistics.median(times["floor"])
shares = [100 * fl / bg for bg, fl in zip(times["batchgen"], times["floor"])]
share, worst = statistics.median(shares), min(shares)
def files(d):
    out = {}
    for base, _, names in os.walk(d):
        for n in names:
            out[os.path.relpath(os.path.join(base, n), d)] = open(os.path.join(base, n), "rb").read()
    return out
mine, floor = files(f"{root}/projects/Bench"), files(f"{root}/projects/Floor")
projects = sum(1 for n in mine if n.endswith(".prj"))
same = mine == floor
ok = ("ok, projects byte-identical" if projects == rows and same else
      f"MISMATCH ({projects} projects, {len(mine)} vs {len(floor)} files, identical: {same})")
print(f"{label:6} {rows:5} rows: batchgen {b:7.1f} projects/s, floor {f:7.1f} projects/s, "
      f"share {share:5.1f} % (worst round {worst:5.1f} %)  [{ok}]", flush=True)
if before:
    shares = [100 * fl / bg for bg, fl in zip(times["before"], times["floor"])]
    same = files(f"{root}/projects/Before") == floor
    print(f"{'':6} {'':5}       before build: batchgen {rows / statistics.median(times['before']):7.1f} projects/s, "
          f"share {statistics.median(shares):5.1f} % (worst round {min(shares):5.1f} %)  "
          f"[{'ok, projects byte-identical' if same else 'MISMATCH'}]", flush=True)
print(f"{'':6} {'':5}       rounds' shares: {' '.join(f'{100 * fl / bg:.1f}' for bg, fl in zip(times['batchgen'], times['floor']))}",
      flush=True)
PY
  done
  kill -TERM "$manager_pid"
  wait "$manager_pid" 2>/dev/null || true
  manager_pid=""
}

if [ "$where" != tmpfs ]; then
  work="$(mktemp -d -p "$build")"
  bench_on disk "$work"
fi
if [ "$where" != disk ]; then
  shm="$(mktemp -d -p /dev/shm)"
  bench_on tmpfs "$shm"
fi
