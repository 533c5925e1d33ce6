#!/usr/bin/env bash
# Throughput of the batch generator (Release build, in build-bench/): `batchgen -d` on
# seeded CSV files of 100 and 1,000 rows against a warm manager, beside a reference
# client that sends the manager the same frames per row (2000, 1300, 2000, 1020, each
# on its own connection) without any XML edits: the manager's floor. Both run on a
# data root on disk and on tmpfs (/dev/shm). Reports projects per second and
# batchgen's rate as a share of the floor.
# Usage: bench/batchgen.sh [runs] [warmup runs] [disk|tmpfs|both] [row counts]
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
runs="${1:-3}"
warmup="${2:-1}"
where="${3:-both}"
counts="${4:-100 1000}"
build="$repo/build-bench"
bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVQ_SANITIZE=OFF >/dev/null
cmake --build "$build" -j4 --target tvq-editor_manager Notix batchgen >/dev/null

manager_pid=""
cleanup() {
  [ -n "$manager_pid" ] && kill -TERM "$manager_pid" 2>/dev/null && wait "$manager_pid" 2>/dev/null
  [ -n "${work:-}" ] && rm -rf "$work"
  [ -n "${shm:-}" ] && rm -rf "$shm"
}
trap cleanup EXIT

# The reference client: after the first project (1001, 1400, 1200), per row the
# frames batchgen sends, each on a new connection closed after its answer.
cat > "$build/batch_floor.py" <<'PY'
import socket, sys
sock, csv, folder = sys.argv[1:4]
def send(cmd, *lines):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sock)
    s.sendall(("CMD=%d\n" % cmd + "".join(l + "\n" for l in lines) + "__END__\n").encode())
    s.recv(100)
    s.close()
rows = [r.split(";") for r in open(csv, encoding="utf-8").read().splitlines()]
width = len(str(len(rows)))
send(1001, f"ProjectPath=projects/{folder}/{rows[0][0].rjust(width, '0')}.prj",
     "ProjectTemplatePath=ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj")
send(1400, "POS='0 0'")
send(1200, "ObjectID=0", "Ctrl=0")
for name, text, height in rows:
    send(2000); send(1300, "ObjectID=-1"); send(2000)
    send(1020, f"ProjectPath=projects/{folder}/{name.rjust(width, '0')}.prj")
PY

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
    local json="$base/h$rows.json"
    hyperfine --runs "$runs" --warmup "$warmup" --export-json "$json" \
      --prepare "rm -rf '$root/projects/Bench'" --prepare "rm -rf '$root/projects/Floor'" \
      -n batchgen "$build/batchgen -d '$csv' Bench 0" \
      -n floor "python3 '$build/batch_floor.py' '$sock' '$csv' Floor" >/dev/null
    local made floor_made
    made="$(find "$root/projects/Bench" -name '*.prj' | wc -l)"
    floor_made="$(find "$root/projects/Floor" -name '*.prj' | wc -l)"
    python3 - "$json" "$rows" "$label" "$made" "$floor_made" <<'PY'
import json, sys
data = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
rows = int(sys.argv[2])
b, f = rows / data["batchgen"], rows / data["floor"]
ok = "ok" if int(sys.argv[4]) == rows and int(sys.argv[5]) == rows else f"PROJECTS MISSING ({sys.argv[4]}, {sys.argv[5]})"
print(f"{sys.argv[3]:6} {rows:5} rows: batchgen {b:7.1f} projects/s, floor {f:7.1f} projects/s, "
      f"share {100 * b / f:5.1f} %  [{ok}]")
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
