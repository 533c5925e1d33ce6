#!/usr/bin/env bash
# Request rates of a real manager with its data root on disk against one on tmpfs
# (/dev/shm): command 1030 (continue editing, a query that writes "Project.tmp")
# and 1200 (a selection change that writes "Object.tmp" and "Object.prv", the
# selection switching between two objects), with a project of a few text objects
# open, one client (bench/tools/request_rate) sending one request per connection.
# Both managers run side by side; the two sides alternate round by round (each
# round starts with the other). Reports requests per second (median of the rounds)
# and disk as a share of tmpfs (median of the rounds' ratios).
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
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  [ -n "${work:-}" ] && rm -rf "$work"
  [ -n "${shm:-}" ] && rm -rf "$shm"
}
trap cleanup EXIT

# Starts a manager on a data root under $1; its socket goes to $sock.
start_manager() {
  local base="$1"
  mkdir -p "$base/AllUsers" "$base/sysroot"
  local root
  root="$(bash scripts/make-dataroot.sh "$base/AllUsers" "$managers")"
  (cd "$root/bin" && ALLUSERSPROFILE="$base/AllUsers" TVQ_SYSROOT="$base/sysroot" \
    exec ./tvq-editor_manager >/dev/null 2>&1) &
  pids+=($!)
  sock="$root/tmp/editor/socket_editor"
  for _ in $(seq 200); do [ -S "$sock" ] && break; sleep 0.05; done
  # The open project: five text objects.
  "$build/request_rate" "$sock" 1 "CMD=1000|ProjectPath=projects/Bench" >/dev/null
  for pos in "10 10" "200 20" "400 30" "600 40" "800 50"; do
    "$build/request_rate" "$sock" 1 "CMD=1400|POS=$pos|type=0" >/dev/null
  done
}

work="$(mktemp -d -p "$build")"
shm="$(mktemp -d -p /dev/shm)"
start_manager "$work"
disk_sock="$sock"
start_manager "$shm"
tmpfs_sock="$sock"
echo "disk:  $(df --output=source,fstype "$work" | tail -1)"
echo "tmpfs: $(df --output=source,fstype "$shm" | tail -1)"

python3 - "$build/request_rate" "$disk_sock" "$tmpfs_sock" "$runs" "$count" <<'PY'
import statistics, subprocess, sys
client, disk, tmpfs, runs, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
commands = {
    "1030 continue editing": ["CMD=1030|Param1=|Param2="],
    "1200 selection change": ["CMD=1200|ObjectID=0|Ctrl=0", "CMD=1200|ObjectID=1|Ctrl=0"],
}
sides = {"disk": disk, "tmpfs": tmpfs}
def rate(sock, frames):
    out = subprocess.run([client, sock, str(count)] + frames, check=True, capture_output=True, text=True)
    return count / float(out.stdout)
for name, frames in commands.items():
    for sock in sides.values():
        rate(sock, frames)  # warm-up
    rates = {side: [] for side in sides}
    for round_ in range(runs):
        order = ["disk", "tmpfs"] if round_ % 2 == 0 else ["tmpfs", "disk"]
        for side in order:
            rates[side].append(rate(sides[side], frames))
    ratios = [d / t for d, t in zip(rates["disk"], rates["tmpfs"])]
    print(f"{name}: disk {statistics.median(rates['disk']):7.0f}/s, tmpfs {statistics.median(rates['tmpfs']):7.0f}/s, "
          f"disk/tmpfs {statistics.median(ratios):.2f} (rounds {min(ratios):.2f}-{max(ratios):.2f})", flush=True)
PY
