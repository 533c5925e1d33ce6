#!/usr/bin/env bash
# What a whole-file write costs as its folder fills, for two Release builds side by
# side (e.g. one of an older commit, "before", and this tree's, "after"):
#  1. the editor's save (1020) of a small project (five text objects) in a
#     "projects/" folder holding 20 and 30,000 other files: four managers (each
#     build at each size), data roots on tmpfs (/dev/shm), alternating round by
#     round (each round in another order); milliseconds per save (median of the
#     rounds) and, per build, 30,000 against 20 (median of the rounds' ratios, and
#     the worst round);
#  2. `batchgen -d` of 12,000 rows into one folder against each build's own
#     manager (tmpfs): the rate of its last 1,000 rows against its first 1,000's,
#     from the times the rows' project files were written (each run in turn,
#     alternating which build goes first).
# Usage: bench/folder_writes.sh BEFORE_BUILD [AFTER_BUILD] [rounds (7)] [saves per round (200)]
#        [batch rounds (2)] [batch rows (12000)]
# (AFTER_BUILD: by default build-bench, built here; the client comes from it.)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
before="$(cd "$1" && pwd)"
after="${2:-}"
runs="${3:-7}"
count="${4:-200}"
batch_runs="${5:-2}"
rows="${6:-12000}"
if [ -z "$after" ]; then
  after="$repo/build-bench"
  bash bench/build_release.sh "$after" tvq-editor_manager Notix batchgen request_rate
fi
after="$(cd "$after" && pwd)"
client="$after/request_rate"
[ -x "$client" ] || bash bench/build_release.sh "$after" request_rate

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  [ -n "${shm:-}" ] && rm -rf "$shm"
}
trap cleanup EXIT
shm="$(mktemp -d -p /dev/shm)"

# Starts the manager of build $2 on a data root under $1: its socket goes to $sock,
# its data root to $root.
start_manager() {
  local base="$1" build="$2"
  mkdir -p "$base/AllUsers" "$base/sysroot"
  root="$(bash scripts/make-dataroot.sh "$base/AllUsers" "$build")"
  (cd "$root/bin" && ALLUSERSPROFILE="$base/AllUsers" TVQ_SYSROOT="$base/sysroot" \
    exec ./tvq-editor_manager >/dev/null 2>&1) &
  pids+=("$!")
  sock="$root/tmp/editor/socket_editor"
  for _ in $(seq 200); do [ -S "$sock" ] && break; sleep 0.05; done
}

# ---- 1. the save in a folder of 20 and of 30,000 other files
socks=()
for side in before after; do
  build="$before"
  [ "$side" = after ] && build="$after"
  for others in 20 30000; do
    start_manager "$shm/$side-$others" "$build"
    python3 - "$root/projects" "$others" <<'PY'
import os, sys
folder, others = sys.argv[1], int(sys.argv[2])
for i in range(others):
    with open(os.path.join(folder, f"other{i:05d}.prj"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrinterProject/>\n')
PY
    "$client" "$sock" 1 "CMD=1000|ProjectPath=projects/Small" >/dev/null
    for pos in "10 10" "200 20" "400 30" "600 40" "800 50"; do
      "$client" "$sock" 1 "CMD=1400|POS=$pos|type=0" >/dev/null
    done
    "$client" "$sock" 1 "CMD=1020" >/dev/null
    socks+=("$side/$others=$sock")
  done
done

python3 - "$client" "$runs" "$count" "${socks[@]}" <<'PY'
import statistics, subprocess, sys
client, runs, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sides = dict(arg.split("=", 1) for arg in sys.argv[4:])
def ms_per_save(sock, n):
    out = subprocess.run([client, sock, str(n), "CMD=1020"], check=True, capture_output=True, text=True)
    return float(out.stdout) / n * 1e3
for sock in sides.values():
    ms_per_save(sock, max(count // 10, 5))  # warm-up
times = {side: [] for side in sides}
names = list(sides)
for round_ in range(runs):
    order = names[round_ % len(names):] + names[:round_ % len(names)]
    if round_ % 2:
        order.reverse()
    for side in order:
        times[side].append(ms_per_save(sides[side], count))
print(f"1020 save of a small project, tmpfs, {runs} alternating rounds of {count} saves:")
for side in names:
    t = times[side]
    print(f"  {side:13}: {statistics.median(t):7.3f} ms per save (rounds {min(t):.3f}-{max(t):.3f})")
for build in ("before", "after"):
    ratios = [b / a for a, b in zip(times[f"{build}/20"], times[f"{build}/30000"])]
    print(f"  {build:6}: 30,000 other files against 20: {statistics.median(ratios):.2f}x "
          f"(worst round {max(ratios):.2f}x)", flush=True)
PY

for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
pids=()

# ---- 2. a long batch into one folder
python3 - "$shm/rows.csv" "$rows" <<'PY'
import sys
heights = [5, 7, 12, 16, 25, 32]
with open(sys.argv[1], "w") as f:
    for i in range(int(sys.argv[2])):
        f.write(f"{i};Row {i} text;{heights[i % 6]}\n")
PY
batch_roots=()
for side in before after; do
  build="$before"
  [ "$side" = after ] && build="$after"
  start_manager "$shm/batch-$side" "$build"
  batch_roots+=("$side|$build|$root|$shm/batch-$side")
done

python3 - "$shm/rows.csv" "$rows" "$batch_runs" "${batch_roots[@]}" <<'PY'
import os, shutil, statistics, subprocess, sys
csv, rows, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sides = {}
for arg in sys.argv[4:]:
    side, build, root, base = arg.split("|")
    sides[side] = (build, root, base)
block = 1000
def run(side):
    build, root, base = sides[side]
    folder = os.path.join(root, "projects", "Rows")
    shutil.rmtree(folder, ignore_errors=True)
    env = dict(os.environ, ALLUSERSPROFILE=f"{base}/AllUsers", TVQ_SYSROOT=f"{base}/sysroot")
    subprocess.run([f"{build}/batchgen", "-d", csv, "Rows", "0"], check=True, stdout=subprocess.DEVNULL, env=env)
    # Each row's project file, by the time it was written.
    times = sorted(os.stat(os.path.join(folder, n)).st_mtime_ns for n in os.listdir(folder) if n.endswith(".prj"))
    assert len(times) == rows, (side, len(times))
    first = block / ((times[block - 1] - times[0]) / 1e9)
    last = block / ((times[-1] - times[-block]) / 1e9)
    return first, last
results = {side: [] for side in sides}
for round_ in range(runs):
    order = list(sides) if round_ % 2 == 0 else list(sides)[::-1]
    for side in order:
        results[side].append(run(side))
print(f"batchgen -d of {rows} rows into one folder, tmpfs, {runs} alternating runs:")
for side, res in results.items():
    shares = [last / first for first, last in res]
    print(f"  {side:6}: first {block} rows {statistics.median(f for f, _ in res):6.0f} rows/s, last {block} "
          f"{statistics.median(l for _, l in res):6.0f} rows/s: last/first {statistics.median(shares):.2f} "
          f"(runs {min(shares):.2f}-{max(shares):.2f})", flush=True)
PY
