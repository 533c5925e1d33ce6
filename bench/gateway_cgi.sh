#!/usr/bin/env bash
# Benchmark of the web gateway's start-up cost (Release build, in build-bench/):
#  - requests per second of the unknown web command 99999 through Apache, beside a
#    trivial CGI program (prints the header and "{}") under the same Apache, in one run;
#  - user + system CPU time of one direct start of each program.
# Usage: bench/gateway_cgi.sh [requests] [concurrency]
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
requests="${1:-2000}"
concurrency="${2:-4}"
build="$repo/build-bench"
bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVQ_SANITIZE=OFF >/dev/null
cmake --build "$build" -j4 --target tvq-editor_manager Notix tvq-www-manager >/dev/null

work="$(mktemp -d)"
chmod 0711 "$work"
httpd_pid=""
cleanup() {
  [ -n "$httpd_pid" ] && kill -TERM "$httpd_pid" 2>/dev/null && wait "$httpd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export ALLUSERSPROFILE="$work/AllUsers" TVQ_SYSROOT="$work/sysroot" TEMP="$work"
mkdir -p "$ALLUSERSPROFILE" "$TVQ_SYSROOT"
bash scripts/make-dataroot.sh "$ALLUSERSPROFILE" "$build" >/dev/null
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
conf="$(bash scripts/make-httpd-conf.sh --port "$port" "$work/server" "$ALLUSERSPROFILE" "$build")"

# The trivial CGI program, built like the gateway (same compiler, -O2).
cat > "$work/trivial.c" <<'C'
#include <stdio.h>
int main(void) { fputs("Content-type: application/json\n\n{}\n", stdout); return 0; }
C
cc -O2 -o "$work/server/cgi-bin/trivial" "$work/trivial.c"
[ "$(id -u)" -eq 0 ] && chgrp www-data "$work/server/cgi-bin/trivial" && chmod 0750 "$work/server/cgi-bin/trivial"

/usr/sbin/apache2 -f "$conf" -DFOREGROUND &
httpd_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

printf 'CMD=99999' > "$work/body"
rps() {
  ab -q -l -n "$requests" -c "$concurrency" -p "$work/body" -T application/x-www-form-urlencoded \
    "http://127.0.0.1:$port/cgi-bin/$1" | awk '/^Requests per second/ {print $4} /^Failed requests/ {if ($3 != 0) print "FAILED " $3 > "/dev/stderr"}'
}
rps trivial >/dev/null  # warm-up of both
rps tvq-www-manager >/dev/null
trivial_rps="$(rps trivial)"
gateway_rps="$(rps tvq-www-manager)"

# CPU of one direct start (mean of 300 starts, user + system of the children).
cpu() {
  python3 - "$1" <<'PY'
import os, resource, subprocess, sys
runs = 300
env = dict(os.environ, CONTENT_LENGTH="9")
before = resource.getrusage(resource.RUSAGE_CHILDREN)
for _ in range(runs):
    subprocess.run([sys.argv[1]], input=b"CMD=99999", env=env, stdout=subprocess.DEVNULL, check=True)
after = resource.getrusage(resource.RUSAGE_CHILDREN)
used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(f"{used / runs * 1e6:.0f}")
PY
}
trivial_cpu="$(cpu "$work/server/cgi-bin/trivial")"
gateway_cpu="$(cpu "$build/tvq-www-manager")"

python3 - "$trivial_rps" "$gateway_rps" "$trivial_cpu" "$gateway_cpu" "$requests" "$concurrency" <<'PY'
import sys
t_rps, g_rps, t_cpu, g_cpu = map(float, sys.argv[1:5])
print(f"Through Apache ({sys.argv[5]} requests, concurrency {sys.argv[6]}), web command 99999:")
print(f"  trivial CGI program  {t_rps:9.1f} requests/s  {1000 / t_rps:7.2f} ms/request")
print(f"  tvq-www-manager      {g_rps:9.1f} requests/s  {1000 / g_rps:7.2f} ms/request")
print(f"  time per request: {t_rps / g_rps:.2f} x the trivial program's (goal: at most 2 x)")
print("One direct start, user + system CPU:")
print(f"  trivial CGI program  {t_cpu:7.0f} us")
print(f"  tvq-www-manager      {g_cpu:7.0f} us")
PY
