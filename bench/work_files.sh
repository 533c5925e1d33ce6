#!/usr/bin/env bash
# Request rates of a real manager with its data root on disk against one on tmpfs
# (/dev/shm), while a writer of other data keeps dirty data on the disk's file
# system (as other programs do): command 1010 (open the saved project: render,
# "Project.prv" and "Project.tmp"), 1020 (save it: the project file, its preview
# and the file-system sync that a save keeps), 1030 (continue editing, a query
# that writes "Project.tmp") and 1200 (a selection change that writes
# "Object.tmp" and "Object.prv", the selection switching between two objects),
# with a project of a few text objects open, one client (bench/tools/request_rate)
# sending one request per connection. Both managers run side by side; the two
# sides alternate round by round (each round starts with the other). Reports
# requests per second (median of the rounds) and disk as a share of tmpfs (median
# of the rounds' ratios, and the worst and best round).
#
# Then the manager's CPU time per request (its threads' run time from
# /proc/PID/task/*/schedstat) on the tmpfs side with a 2000x1024 label of 10 and
# of 1,000 text objects (the first a counter) open: 1030 against a request that
# runs nothing (a command number outside the table) at 10 objects, in
# alternating rounds (medians and the worst round); and a checksum of
# "Project.tmp" after the open and after 1030 following a first and a next print
# preview, at each size (the same for two builds when the file is byte for byte
# the same, its PixCount included).
# Usage: bench/work_files.sh [rounds] [requests per round] [manager build folder]
# (the manager of another Release build, e.g. one of an older commit, may be named;
# the client comes from build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
runs="${1:-7}"
count="${2:-2000}"
build="$repo/build-bench"
managers="${3:-$build}"
bash bench/build_release.sh "$build" tvq-editor_manager Notix request_rate
managers="$(cd "$managers" && pwd)"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  [ -n "${work:-}" ] && rm -rf "$work"
  [ -n "${shm:-}" ] && rm -rf "$shm"
}
trap cleanup EXIT

# Starts a manager on a data root under $1; its socket goes to $sock, its process
# id to $pid, its data root to $root.
start_manager() {
  local base="$1"
  mkdir -p "$base/AllUsers" "$base/sysroot"
  root="$(bash scripts/make-dataroot.sh "$base/AllUsers" "$managers")"
  (cd "$root/bin" && ALLUSERSPROFILE="$base/AllUsers" TVQ_SYSROOT="$base/sysroot" \
    exec ./tvq-editor_manager >/dev/null 2>&1) &
  pid=$!
  pids+=("$pid")
  sock="$root/tmp/editor/socket_editor"
  for _ in $(seq 200); do [ -S "$sock" ] && break; sleep 0.05; done
  # The open project: five text objects, saved.
  "$build/request_rate" "$sock" 1 "CMD=1000|ProjectPath=projects/Bench" >/dev/null
  for pos in "10 10" "200 20" "400 30" "600 40" "800 50"; do
    "$build/request_rate" "$sock" 1 "CMD=1400|POS=$pos|type=0" >/dev/null
  done
  "$build/request_rate" "$sock" 1 "CMD=1020" >/dev/null
}

work="$(mktemp -d -p "$build")"
shm="$(mktemp -d -p /dev/shm)"
start_manager "$work"
disk_sock="$sock"
start_manager "$shm"
tmpfs_sock="$sock"
tmpfs_pid="$pid"
tmpfs_root="$root"
echo "disk:  $(df --output=source,fstype "$work" | tail -1)"
echo "tmpfs: $(df --output=source,fstype "$shm" | tail -1)"

# The writer of other data: 1 MiB at a time, about 100 MiB/s, over a 256 MiB file
# beside the disk side's data root, never flushed by itself.
python3 - "$work/other-data" <<'PY' &
import os, sys, time
block = os.urandom(1 << 20)
with open(sys.argv[1], "wb", buffering=0) as f:
    while True:
        for i in range(256):
            f.seek(i << 20)
            f.write(block)
            time.sleep(0.01)
PY
pids+=($!)

PYTHONPATH="$repo/bench/tools" python3 - "$build/request_rate" "$disk_sock" "$tmpfs_sock" "$runs" "$count" \
  "$tmpfs_pid" "$tmpfs_root" <<'PY'
import hashlib, os, statistics, subprocess, sys
from process_cpu import cpu_ns
from cpu_label import label
client, disk, tmpfs, runs, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
tmpfs_pid, tmpfs_root = int(sys.argv[6]), sys.argv[7]
# Requests of a round: each command gets its share of the count; a save waits
# for the disk (its sync stays) and gets fewer.
commands = {
    "1010 open": (["CMD=1010|ProjectPath=projects/Bench"], max(count // 10, 10)),
    "1020 save": (["CMD=1020"], max(count // 100, 5)),
    "1030 continue editing": (["CMD=1030|Param1=|Param2="], count),
    "1200 selection change": (["CMD=1200|ObjectID=0|Ctrl=0", "CMD=1200|ObjectID=1|Ctrl=0"], count),
}
sides = {"disk": disk, "tmpfs": tmpfs}
def seconds(sock, frames, n):
    out = subprocess.run([client, sock, str(n)] + frames, check=True, capture_output=True, text=True)
    return float(out.stdout)
for name, (frames, n) in commands.items():
    for sock in sides.values():
        seconds(sock, frames, n)  # warm-up
    rates = {side: [] for side in sides}
    for round_ in range(runs):
        order = ["disk", "tmpfs"] if round_ % 2 == 0 else ["tmpfs", "disk"]
        for side in order:
            rates[side].append(n / seconds(sides[side], frames, n))
    ratios = [d / t for d, t in zip(rates["disk"], rates["tmpfs"])]
    print(f"{name}: disk {statistics.median(rates['disk']):7.0f}/s, tmpfs {statistics.median(rates['tmpfs']):7.0f}/s, "
          f"disk/tmpfs {statistics.median(ratios):.2f} (rounds {min(ratios):.2f}-{max(ratios):.2f})", flush=True)

# ---- manager CPU per request on the tmpfs side
def cpu_us(frames, n):
    before = cpu_ns(tmpfs_pid)
    seconds(tmpfs, frames, n)
    return (cpu_ns(tmpfs_pid) - before) / n / 1e3
info = os.path.join(tmpfs_root, "tmp", "editor", "Project.tmp")
def digest():
    with open(info, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]
noop = ["CMD=99"]
query = ["CMD=1030|Param1=|Param2="]
figures = {}
for objects in (10, 1000):
    with open(os.path.join(tmpfs_root, "projects", f"Cpu{objects}.prj"), "w") as f:
        f.write(label(objects))
    open_ = [f"CMD=1010|ProjectPath=projects/Cpu{objects}"]
    seconds(tmpfs, open_, 1)
    sums = [digest()]
    seconds(tmpfs, ["CMD=3000"], 1)
    seconds(tmpfs, query, 1)
    sums.append(digest())
    seconds(tmpfs, ["CMD=3010"], 1)
    seconds(tmpfs, query, 1)
    sums.append(digest())
    sides_ = {"1030": query} if objects > 10 else {"no-op": noop, "1030": query}
    res = {k: [] for k in sides_}
    for k, frames in sides_.items():
        cpu_us(frames, count // 4)  # warm-up
    for round_ in range(runs):
        for k in (list(sides_) if round_ % 2 == 0 else list(sides_)[::-1]):
            res[k].append(cpu_us(sides_[k], count))
    figures[objects] = res
    print(f"Project.tmp at {objects} objects (open, after 3000 + 1030, after 3010 + 1030): {' '.join(sums)}")
base = figures[10]["no-op"]
print(f"Manager CPU per request, tmpfs, {runs} alternating rounds of {count}:")
print(f"  no-op (CMD=99), 10 objects: {statistics.median(base):6.1f} us (rounds {min(base):.1f}-{max(base):.1f})")
for objects in (10, 1000):
    q = figures[objects]["1030"]
    worst = max(q) / statistics.median(base)
    print(f"  1030, {objects:4d} objects: {statistics.median(q):8.1f} us (rounds {min(q):.1f}-{max(q):.1f}), "
          f"{statistics.median(q) / statistics.median(base):.2f}x the no-op (worst round {worst:.2f}x)")
PY
