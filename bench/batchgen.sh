#!/usr/bin/env bash
# Throughput of the batch generator (Release build, in build-bench/): `batchgen -d` on
# seeded CSV files of 100 and 1,000 rows against a warm manager, beside a reference
# client that sends the manager the same frames per row (2000, 1300, 2000, 1020, each
# on its own connection) and makes the same exchange-file edits in the leanest way:
# the floor. Both sets of projects are compared byte for byte. Both run on a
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

# The reference client: the same frames as batchgen, each on a new connection read
# to the end of its answer, and the same exchange-file edits per row (project width
# 2000, the row's text, font and place, the object's size read back, the project
# width), done as plain text replacements written in place: no lock, no XML parser,
# no atomic write. Its projects must equal batchgen's byte for byte.
cat > "$build/batch_floor.py" <<'PY'
import os, re, socket, sys
sock, csv, folder, root = sys.argv[1:5]
project_tmp = os.path.join(root, "tmp/editor/Project.tmp")
object_tmp = os.path.join(root, "tmp/editor/Object.tmp")
heights = {5: "Font_5x5", 7: "Font_7x5", 12: "Font_12x7", 16: "Font_16x10", 25: "Font_25x19"}
def send(cmd, *lines):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sock)
    s.sendall(("CMD=%d\n" % cmd + "".join(l + "\n" for l in lines) + "__END__\n").encode())
    answer = b""
    while not answer.endswith(b"__END__\n"):
        part = s.recv(65536)
        if not part:
            break
        answer += part
    s.close()
    if b"Error" in answer:
        sys.exit(f"{cmd} refused: {answer!r}")
def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))
def edit(path, element, **attrs):
    with open(path, "rb+") as f:
        text = f.read().decode()
        start = text.index("<" + element)
        end = text.index(">", start)
        tag = text[start:end]
        for name, value in attrs.items():
            tag, n = re.subn(r'(\s%s=")[^"]*(")' % name, lambda m: m.group(1) + escape(value) + m.group(2), tag)
            if n == 0:
                tag += f' {name}="{escape(value)}"'
        text = text[:start] + tag + text[end:]
        f.seek(0); f.write(text.encode()); f.truncate()
def size():
    with open(object_tmp, encoding="utf-8") as f:
        tag = re.search(r"<Object\b[^>]*>", f.read()).group(0)
    return int(re.search(r'\sw="(-?\d+)"', tag).group(1)), int(re.search(r'\sh="(-?\d+)"', tag).group(1))
rows = [r.split(";") for r in open(csv, encoding="utf-8").read().splitlines()]
width = len(str(len(rows)))
send(1001, f"ProjectPath=projects/{folder}/{rows[0][0].rjust(width, '0')}.prj",
     "ProjectTemplatePath=ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj")
send(1400, "POS='0 0'")
send(1200, "ObjectID=0", "Ctrl=0")
for name, text, height in rows:
    font = "fonts/Default/%s.xml" % heights.get(int(height), "Font_32x24")
    edit(project_tmp, "ProjectSettings", w="2000"); send(2000)
    edit(object_tmp, "Object", y="0", Text=text, FontName=font); send(1300, "ObjectID=-1")
    w, h = size()
    edit(project_tmp, "ProjectSettings", w=str(w)); send(2000)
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
      -n floor "python3 '$build/batch_floor.py' '$sock' '$csv' Floor '$root'" >/dev/null
    python3 - "$json" "$rows" "$label" "$root/projects/Bench" "$root/projects/Floor" <<'PY'
import json, os, sys
data = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
rows = int(sys.argv[2])
b, f = rows / data["batchgen"], rows / data["floor"]
def files(d):
    out = {}
    for base, _, names in os.walk(d):
        for n in names:
            out[os.path.relpath(os.path.join(base, n), d)] = open(os.path.join(base, n), "rb").read()
    return out
mine, floor = files(sys.argv[4]), files(sys.argv[5])
projects = sum(1 for n in mine if n.endswith(".prj"))
same = mine == floor
ok = ("ok, projects byte-identical" if projects == rows and same else
      f"MISMATCH ({projects} projects, {len(mine)} vs {len(floor)} files, identical: {same})")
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
