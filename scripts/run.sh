#!/usr/bin/env bash
# The main job: installs what is needed, builds (Release, in build/), prepares a data
# root under ./run/ from the repository's data files, starts the manager and then the
# web server (Apache with a configuration of its own in run/server, listening on
# 127.0.0.1) that runs the web gateway. Stop both with Ctrl+C or SIGTERM.
#
# Usage: run.sh [--listen ADDR|any] [--port N] [--build-dir DIR] [--run-dir DIR]
#   --listen     address the web server listens on (default 127.0.0.1; "any": all)
#   --port       its port (default: 80 when free, else the first free from 5000 up)
#   --build-dir  use the programs already built there (no set-up, no build)
#   --run-dir    folder of the data root and the server tree (default ./run)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
usage="usage: $0 [--listen ADDR|any] [--port N] [--build-dir DIR] [--run-dir DIR]"
conf_args=()
build=""
run="$repo/run"
while [ $# -gt 0 ]; do
  case "$1" in
  --listen | --port) conf_args+=("$1" "${2:?$usage}"); shift 2 ;;
  --build-dir) build="$(cd "${2:?$usage}" && pwd)"; shift 2 ;;
  --run-dir) mkdir -p "${2:?$usage}"; run="$(cd "$2" && pwd)"; shift 2 ;;
  *) echo "$usage" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  bash scripts/setup.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j"$(nproc)" --target tvq-editor_manager Notix tvq-www-manager batchgen
  build="$repo/build"
fi

export ALLUSERSPROFILE="$run/AllUsers"
export TVQ_SYSROOT="$run/sysroot"
export TEMP="${TEMP:-/tmp}"
mkdir -p "$ALLUSERSPROFILE" "$TVQ_SYSROOT"
root="$(bash scripts/make-dataroot.sh "$ALLUSERSPROFILE" "$build")"
sock="$root/tmp/editor/socket_editor"
conf="$(bash scripts/make-httpd-conf.sh "${conf_args[@]}" "$run/server" "$ALLUSERSPROFILE" "$build")"
listen="$(grep -m1 '^Listen ' "$conf" | cut -d' ' -f2)"
case "$listen" in *:*) address="$listen" ;; *) address="127.0.0.1:$listen" ;; esac

manager_pid=""
httpd_pid=""
stop() {
  trap - INT TERM EXIT
  [ -n "$httpd_pid" ] && kill -TERM "$httpd_pid" 2>/dev/null || true
  [ -n "$manager_pid" ] && kill -TERM "$manager_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop INT TERM EXIT

(cd "$root/bin" && exec ./tvq-editor_manager -c) &
manager_pid=$!
for _ in $(seq 200); do
  [ -S "$sock" ] && break
  kill -0 "$manager_pid" 2>/dev/null || { echo "the manager ended" >&2; exit 1; }
  sleep 0.05
done
/usr/sbin/apache2 -f "$conf" -DFOREGROUND &
httpd_pid=$!

cat <<INFO

Data root:     $root
Editor socket: $sock
Web server:    http://$address/ (log: $root/tmp/error.log)
Send a web command:
  curl --data 'CMD=20015' http://$address/cgi-bin/tvq-www-manager
Send a manager command:
  python3 scripts/tvq-send.py --socket "$sock" 1100
Stop both with Ctrl+C.

INFO
# Ends when either program ends (or on a signal); the trap stops the other.
wait -n "$manager_pid" "$httpd_pid" || true
