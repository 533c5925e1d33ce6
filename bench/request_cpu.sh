#!/usr/bin/env bash
# The manager's CPU time per request (its threads' run time from
# /proc/PID/task/*/schedstat), two Release builds side by side: each build's
# manager runs on its own data root on tmpfs (/dev/shm) with the 2000x1024 label of
# 10 text objects (the first a counter) open, and is sent 1030 (continue editing)
# and a request that runs nothing (a command number outside the table), one
# request per connection, by one client (bench/tools/request_rate). Builds and
# commands alternate round by round (each round starts with the other). Reports
# the medians and the spread of the rounds, each build's 1030 as a multiple of
# its no-op (goal: at most 2.5), and whether "Project.tmp" after 1030 is byte for
# byte the same for both builds (after the open, after a print preview, after the
# rounds).
# Usage: bench/request_cpu.sh [rounds (9)] [requests per round (2000)] [before build] [after build]
# (Release build folders holding the manager and the client, e.g. /work/base/build-rel;
# by default build-bench, built here, for both; the client comes from the after build).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
runs="${1:-9}"
count="${2:-2000}"
build="$repo/build-bench"
if [ -z "${3:-}" ] || [ -z "${4:-}" ]; then
  bash bench/build_release.sh "$build" tvq-editor_manager Notix request_rate
fi
before="$(cd "${3:-$build}" && pwd)"
after="$(cd "${4:-$build}" && pwd)"
build="$after"  # the client

pids=()
bases=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  for base in "${bases[@]}"; do rm -rf "$base"; done
}
trap cleanup EXIT

# Starts the manager of build $1; its socket goes to $sock, its process id to $pid,
# its data root to $root.
start_manager() {
  local base
  base="$(mktemp -d -p /dev/shm)"
  bases+=("$base")
  mkdir -p "$base/AllUsers" "$base/sysroot"
  root="$(bash scripts/make-dataroot.sh "$base/AllUsers" "$1")"
  (cd "$root/bin" && ALLUSERSPROFILE="$base/AllUsers" TVQ_SYSROOT="$base/sysroot" \
    exec ./tvq-editor_manager >/dev/null 2>&1) &
  pid=$!
  pids+=("$pid")
  sock="$root/tmp/editor/socket_editor"
  for _ in $(seq 200); do [ -S "$sock" ] && break; sleep 0.05; done
}

start_manager "$before"
set -- "$sock" "$pid" "$root"
start_manager "$after"
PYTHONPATH="$repo/bench/tools" python3 - "$build/request_rate" "$runs" "$count" "$@" "$sock" "$pid" "$root" <<'PY'
import hashlib, os, statistics, subprocess, sys
from process_cpu import cpu_ns
from cpu_label import label
client, runs, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sides = {"before": sys.argv[4:7], "after": sys.argv[7:10]}
def seconds(sock, frames, n):
    out = subprocess.run([client, sock, str(n)] + frames, check=True, capture_output=True, text=True)
    return float(out.stdout)
def cpu_us(side, frames, n):
    sock, pid = sides[side][0], int(sides[side][1])
    start = cpu_ns(pid)
    seconds(sock, frames, n)
    return (cpu_ns(pid) - start) / n / 1e3
def digest(side):
    with open(os.path.join(sides[side][2], "tmp", "editor", "Project.tmp"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]
commands = {"no-op": ["CMD=99"], "1030": ["CMD=1030|Param1=www|Param2=3"]}
sums = {}
for side, (sock, _, root) in sides.items():
    with open(os.path.join(root, "projects", "Cpu10.prj"), "w") as f:
        f.write(label(10))
    seconds(sock, ["CMD=1010|ProjectPath=projects/Cpu10"], 1)
    seconds(sock, commands["1030"], 1)
    sums[side] = [digest(side)]
    seconds(sock, ["CMD=3000"], 1)
    seconds(sock, commands["1030"], 1)
    sums[side].append(digest(side))
    for frames in commands.values():
        cpu_us(side, frames, count // 4)  # warm-up
res = {(side, c): [] for side in sides for c in commands}
pairs = [(side, c) for side in sides for c in commands]
for round_ in range(runs):
    for side, c in (pairs if round_ % 2 == 0 else pairs[::-1]):
        res[(side, c)].append(cpu_us(side, commands[c], count))
for side in sides:
    sums[side].append(digest(side))
same = "the same" if sums["before"] == sums["after"] else "DIFFERENT"
print(f"Project.tmp after 1030 (open, after 3000, after the rounds): before {' '.join(sums['before'])}, "
      f"after {' '.join(sums['after'])}: {same}")
print(f"Manager CPU per request, 10 objects, tmpfs, {runs} alternating rounds of {count}:")
print(f"  {'':7} {'no-op us':>22} {'1030 us':>22} {'1030/no-op':>11} {'rounds':>12}")
for side in sides:
    n, q = res[(side, "no-op")], res[(side, "1030")]
    ratios = [b / a for a, b in zip(n, q)]
    print(f"  {side:7} {statistics.median(n):7.1f} ({min(n):5.1f}-{max(n):5.1f}) "
          f"{statistics.median(q):7.1f} ({min(q):5.1f}-{max(q):5.1f}) "
          f"{statistics.median(q) / statistics.median(n):11.2f} {min(ratios):5.2f}-{max(ratios):5.2f}")
PY
