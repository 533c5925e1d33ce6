#!/usr/bin/env bash
# Benchmark of the web gateway's start-up cost (Release build, in build-bench/):
#  - time per request of web commands 20015 (version), 1030 (through the manager, logged
#    in) and 99999 (unknown) through Apache, beside a trivial CGI program (prints the
#    header and "{}") under the same Apache, in alternating rounds; the figure is the ratio;
#  - the shared objects a plain command maps, read from a stopped gateway;
#  - user + system CPU time of one direct start of each program.
# Usage: bench/gateway_cgi.sh [requests] [concurrency] [rounds] [build folder]
# (a Release build folder of the programs, e.g. one of an older commit; by default
# build-bench, built here).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
requests="${1:-1000}"
concurrency="${2:-4}"
rounds="${3:-6}"
build="$repo/build-bench"
if [ -n "${4:-}" ]; then
  build="$(cd "$4" && pwd)"
else
  bash bench/build_release.sh "$build" tvq-editor_manager Notix tvq-www-manager batchgen
fi

work="$(mktemp -d)"
chmod 0711 "$work"
httpd_pid=""
manager_pid=""
cleanup() {
  [ -n "$httpd_pid" ] && kill -TERM "$httpd_pid" 2>/dev/null && wait "$httpd_pid" 2>/dev/null
  [ -n "$manager_pid" ] && kill -TERM "$manager_pid" 2>/dev/null && wait "$manager_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export ALLUSERSPROFILE="$work/AllUsers" TVQ_SYSROOT="$work/sysroot" TEMP="$work"
mkdir -p "$ALLUSERSPROFILE" "$TVQ_SYSROOT"
root="$(bash scripts/make-dataroot.sh "$ALLUSERSPROFILE" "$build")"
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

# The bench's own user: made while no user exists, then logged in from 127.0.0.1 so
# that 1030 (which needs the login) goes through to the manager.
(cd "$root/bin" && exec ./tvq-editor_manager >/dev/null 2>&1) &
manager_pid=$!
post() { curl -s --data "$1" "http://127.0.0.1:$port/cgi-bin/tvq-www-manager"; }
for _ in $(seq 100); do [ -S "$root/tmp/editor/socket_editor" ] && break; sleep 0.1; done
post 'CMD=20403 id=g1 mode=add name=Bench image=' >/dev/null
post 'CMD=20400 id=1 mode=add login=bench passwd=bench groups=g1 image=' >/dev/null
case "$(post 'CMD=20450 id=1 password=bench forceLogin=0')" in
  *'"OK"'*) ;;
  *) echo "bench login failed" >&2; exit 1 ;;
esac

# Mean milliseconds per request of one ab run.
ms() {
  printf '%s' "$2" > "$work/body"
  ab -q -l -n "$requests" -c "$concurrency" -p "$work/body" -T application/x-www-form-urlencoded \
    "http://127.0.0.1:$port/cgi-bin/$1" |
    awk '/^Failed requests/ {if ($3 != 0) print "FAILED " $3 > "/dev/stderr"}
         /^Time per request:.*across all/ {print $4}'
}
commands=("CMD=20015" "CMD=1030" "CMD=99999")
for c in "${commands[@]}"; do ms trivial "$c" >/dev/null; ms tvq-www-manager "$c" >/dev/null; done  # warm-up
results="$work/results"
: > "$results"
# Alternating rounds: the order of the two programs flips each round.
for round in $(seq "$rounds"); do
  for c in "${commands[@]}"; do
    if [ $((round % 2)) -eq 1 ]; then
      t="$(ms trivial "$c")"; g="$(ms tvq-www-manager "$c")"
    else
      g="$(ms tvq-www-manager "$c")"; t="$(ms trivial "$c")"
    fi
    echo "$c $t $g" >> "$results"
  done
done

# Libraries mapped by a plain command: a gateway held at its body read.
maps="$(python3 - "$build/tvq-www-manager" <<'PY'
import os, subprocess, sys, time
env = dict(os.environ, CONTENT_LENGTH="40", REMOTE_ADDR="127.0.0.1")
p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
p.stdin.write(b"CMD=99999"); p.stdin.flush(); time.sleep(0.5)
os.kill(p.pid, 19)  # SIGSTOP
with open(f"/proc/{p.pid}/maps") as f:
    libs = sorted({os.path.basename(l.split()[-1]) for l in f if ".so" in l})
os.kill(p.pid, 9); p.wait()
print(len(libs), " ".join(libs))
PY
)"

python3 - "$results" "$requests" "$concurrency" "$rounds" "$maps" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
print(f"Through Apache, {sys.argv[2]} requests a run, concurrency {sys.argv[3]}, "
      f"{sys.argv[4]} alternating rounds; ms per request (mean of the rounds):")
print(f"  {'command':10} {'trivial CGI':>12} {'tvq-www-manager':>16} {'ratio':>7}")
worst = 0.0
for cmd in dict.fromkeys(r[0] for r in rows):
    t = statistics.mean(float(r[1]) for r in rows if r[0] == cmd)
    g = statistics.mean(float(r[2]) for r in rows if r[0] == cmd)
    worst = max(worst, g / t)
    print(f"  {cmd:10} {t:12.3f} {g:16.3f} {g / t:7.2f}")
print(f"  highest ratio {worst:.2f} (goal: at most 2.0)")
count, _, names = sys.argv[5].partition(" ")
print(f"Shared objects mapped by a plain command: {count}: {names}")
PY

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
echo "One direct start of 99999, user + system CPU:"
echo "  trivial CGI program  $(cpu "$work/server/cgi-bin/trivial") us"
echo "  tvq-www-manager      $(cpu "$build/tvq-www-manager") us"
