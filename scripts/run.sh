#!/usr/bin/env bash
# The main job: installs what is needed, builds (Release, in build/), prepares a data
# root under ./run/ from the repository's data files, starts the manager and then the
# web server (Apache with a configuration of its own in run/server, listening on
# 127.0.0.1) that runs the web gateway. Ctrl+C, SIGTERM and a hang-up (SIGHUP), alone
# or together, stop both, and nothing the run started is left.
#
# Started as root, the manager runs as www-data, the web server's CGI user: the data
# root's top folders and everything in them are www-data's; root keeps the folders on
# the way, the data root's bin/, the tool folders of TVQ_SYSROOT and the server tree.
# The print-head simulator is installed as TVQ_SYSROOT's bin/phead-sim, and the data
# root's tmp/printer is a link to the printer-mode manager's work folder.
# The options, TVQ_BATCH_SECONDS and whether the run folder can be used (as root:
# the account can reach it; as another user: a run as root did not make it) are
# checked before anything is set up, built or made: exit 2 and 3 with the reason.
# When the manager ends unexpectedly it is started again (at most 3 times a minute);
# when the web server ends, both stop. The web server runs in a process group of its
# own, which ends whole with it and with the script: no worker or CGI program of this
# run's server is left holding the port.
#
# Usage: run.sh [--listen ADDR|any] [--port N] [--build-dir DIR] [--run-dir DIR]
#   --listen     address the web server listens on (default 127.0.0.1; "any": all)
#   --port       its port (default: 80 when free, else the first free from 8080 up)
#   --build-dir  use the programs already built there (no set-up, no build)
#   --run-dir    folder of the data root and the server tree (default ./run)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
usage="usage: $0 [--listen ADDR|any] [--port N] [--build-dir DIR] [--run-dir DIR]"
account=www-data  # the manager's account when started as root
# A wrong command line ends here, before anything is set up or built.
wrong() { echo "run.sh: $1" >&2; exit 2; }
conf_args=()
build=""
run="$repo/run"
while [ $# -gt 0 ]; do
  case "$1" in
  --listen | --port | --build-dir | --run-dir) [ $# -ge 2 ] && [ -n "$2" ] || wrong "$1 needs a value: $usage" ;;&
  --listen | --port) conf_args+=("$1" "$2"); shift 2 ;;
  --build-dir) [ -d "$2" ] || wrong "--build-dir: $2 is not a folder"; build="$(cd "$2" && pwd)"; shift 2 ;;
  --run-dir) run="$2"; shift 2 ;;
  *) wrong "$usage" ;;
  esac
done
# The server's options and TVQ_BATCH_SECONDS: its reason is printed.
why="$(bash scripts/make-httpd-conf.sh --check "${conf_args[@]}" 2>&1 >/dev/null)" || wrong "$why"
# The run folder is made only once it is found usable (a relative one lies in the
# checkout); the folders on the way are taken as written, as cd takes them.
run="$(realpath -ms -- "$run")"

# Started as root, the manager and the web server's CGI programs run as the account:
# it must pass through every folder on the way to the run folder (the run folder
# itself is made enterable below; the folders still to be made are). A checkout in
# root's home (0700) is not.
if [ "$(id -u)" -eq 0 ]; then
  if ! blocked="$(cd / && setpriv "--reuid=$account" "--regid=$(id -gn "$account")" --init-groups -- bash -c '
      d=""; IFS=/ read -r -a names <<<"$1"
      for n in "${names[@]}"; do
        [ -n "$n" ] || continue
        d="$d/$n"
        [ -e "$d" ] || exit 0
        [ -x "$d" ] || { echo "$d"; exit 1; }
      done' reach "$(dirname "$run")")"; then
    echo "run.sh: $account, the account the manager runs as when started as root, cannot enter $blocked" \
      "(mode $(stat -c %a "$blocked")) on the way to the run folder $run: choose a run folder it can reach," \
      "such as --run-dir /srv/tvq-run, or let others pass through that folder (chmod o+x $blocked)" >&2
    exit 3
  fi
elif [ -d "$run" ]; then
  # Run as another account, every file of the run folder must be its own: a run as
  # root left root's and www-data's, which this account can neither replace nor use.
  foreign="$(find "$run" ! -user "$(id -u)" -print -quit 2>/dev/null)" || true
  if [ -n "$foreign" ]; then
    echo "run.sh: the run folder $run holds files that are not yours ($foreign is" \
      "$(stat -c %U "$foreign")'s; a run as root makes them): run as root again, or start over" \
      "(remove the run folder as root), or choose another run folder with --run-dir DIR" >&2
    exit 3
  fi
fi
(umask 022 && mkdir -p "$run")

# One run at a time in a run folder: a second one would make the first one's data root
# and server configuration again under it. The lock is on the folder itself; the
# programs started below do not inherit it.
exec 9<"$run"
if ! flock -n 9; then
  echo "run.sh: another run uses $run: stop it first, or choose another folder with --run-dir DIR" >&2
  exit 1
fi

manager_pid=""
httpd_pid=""
httpd_group=""  # the web server's process group (its parent's pid), until it has ended whole
httpd_left=""   # what is left of that group (httpd_scan)
stopping=""     # set once the stop has begun
stop_asked=""   # a stop that came while a program was being started

# A pause that a Ctrl+C or a hang-up to this script's process group ends early (its
# sleep ends by the signal) is no failure: the stop goes on.
pause() { sleep "$1" || true; }
# Whether a process runs; one that ended and waits to be reaped counts as ended.
# Read without a child process: a Ctrl+C or a hang-up reaches this script's whole
# process group, and a child such as ps would end without an answer.
running() {
  local stat
  [ -n "$1" ] && read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat="${stat##*) }"
  [ "${stat:0:1}" != Z ]
}
# Sets httpd_left to the pids of the web server group's processes that have not
# ended (zombies not counted). Found in this shell, not in a subshell, which the
# signal of a stop would end with no answer; a ps that it ended is run again.
httpd_scan() {
  local list="" g p s
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if list="$(ps -e -o pgid=,pid=,stat=)"; then break; fi
  done
  httpd_left=""
  while read -r g p s; do
    if [ "$g" = "$httpd_group" ] && [ "${s:0:1}" != Z ]; then httpd_left="$httpd_left $p"; fi
  done <<<"$list"
}
# Waits up to $1 seconds for the web server's group to end.
httpd_ended_within() {
  local until=$((SECONDS + $1))
  while httpd_scan; [ -n "$httpd_left" ]; do
    [ "$SECONDS" -lt "$until" ] || return 1
    pause 0.05
  done
}
# Ends what is left of the web server's group: the whole group first gets SIGTERM
# (the parent stops its workers, and a CGI program such as a running batch ends
# its own way), whatever is left after 5 s gets SIGKILL; without the parent (it
# has ended) nobody stops the workers, and they get SIGKILL at once.
end_httpd() {
  [ -n "$httpd_group" ] || return 0
  if [ -n "$httpd_pid" ] && kill -TERM "$httpd_pid" 2>/dev/null; then
    kill -TERM -- "-$httpd_group" 2>/dev/null || true
    httpd_ended_within 5 || true
  fi
  # Until the parent is reaped the group's id can't be taken by another group.
  httpd_scan
  if [ -n "$httpd_left" ]; then kill -KILL -- "-$httpd_group" 2>/dev/null || true; fi
  httpd_ended_within 5 || true
  httpd_group=""
}
# The manager ends in order on SIGTERM (a manager held by SIGSTOP goes on to
# end); one that has not ended 30 s later gets SIGKILL. It is reaped here.
end_manager() {
  [ -n "$manager_pid" ] || return 0
  kill -TERM "$manager_pid" 2>/dev/null && kill -CONT "$manager_pid" 2>/dev/null || true
  local until=$((SECONDS + 30))
  while running "$manager_pid"; do
    if [ "$SECONDS" -ge "$until" ]; then
      note "the manager did not end within 30 s of SIGTERM: ending it with SIGKILL"
      kill -KILL "$manager_pid" 2>/dev/null || true
      until=$((SECONDS + 30))
    fi
    pause 0.05
  done
  wait "$manager_pid" 2>/dev/null || true
  manager_pid=""
}
# Stops all that the run started, once, whatever signals come meanwhile: Ctrl+C,
# SIGTERM and a hang-up, alone or together, end with the same stop, and one that
# comes during it changes nothing. The web server ends first: a batch it runs is
# stopped while the manager still answers, so the batch ends with its stop line,
# not with a lost exchange.
stop() {
  trap : INT TERM HUP
  [ -z "$stopping" ] || return 0
  stopping=1
  end_httpd
  end_manager
}
# A stop that comes while a program is being started waits until its pid is kept.
hold_stops() { trap 'stop_asked=1' INT TERM HUP; }
allow_stops() {
  trap 'stop; exit 0' INT TERM HUP
  if [ -n "$stop_asked" ]; then stop; exit 0; fi
}
allow_stops
trap stop EXIT

if [ -z "$build" ]; then
  bash scripts/setup.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j"$(nproc)" --target tvq-editor_manager Notix tvq-www-manager batchgen phead-sim
  build="$repo/build"
fi

export ALLUSERSPROFILE="$run/AllUsers"
export TVQ_SYSROOT="$run/sysroot"
export TEMP="${TEMP:-/tmp}"
max_restarts=3  # unexpected ends of the manager within a minute that are started again

manager_cmd=()
dataroot_args=()
conf_ready=()
if [ "$(id -u)" -eq 0 ]; then
  group="$(id -gn "$account")"
  manager_cmd=(setpriv "--reuid=$account" "--regid=$group" --init-groups --)
  dataroot_args=(--user "$account")
  conf_ready=(--data-root-ready)
  # Root's folders on the way; the sysroot's tool folders are root's too, and only
  # its tmp/ (the manager's run and work folders) is the account's.
  for d in "$run" "$TVQ_SYSROOT" "$TVQ_SYSROOT/bin" "$TVQ_SYSROOT/sbin" "$TVQ_SYSROOT/usr" \
           "$TVQ_SYSROOT/usr/bin" "$TVQ_SYSROOT/root" "$TVQ_SYSROOT/root/factory"; do
    if [ -L "$d" ]; then rm -f "$d"; fi
    mkdir -p "$d"
    chown -h root:root "$d"
    chmod 0755 "$d"
  done
  # The clock tools of the allowed actions are the machine's (setting the clock
  # needs root, which the manager does not have: it answers its error).
  for tool in bin/date sbin/hwclock; do
    for sys in "/usr/$tool" "/$tool"; do
      if [ -x "$sys" ]; then ln -sfn "$sys" "$TVQ_SYSROOT/$tool"; break; fi
    done
  done
  # The account's own: tmp/ (the manager's run and work folders) and, for the
  # printer mode on the simulated head, the driver stand-in's dev/ and sys/ and the
  # statistics folders' media/ and home/.
  for sub in tmp dev sys media home; do
    d="$TVQ_SYSROOT/$sub"
    if [ -L "$d" ] || { [ -e "$d" ] && [ ! -d "$d" ]; }; then rm -f "$d"; fi
    mkdir -p "$d"
    chown -h "$account:$group" "$d"
    chmod 2770 "$d"
    # What root put back inside (kept statistics after starting over) is the account's too.
    python3 scripts/tree-owner.py hand "$d" "$account" "$group"
  done
else
  mkdir -p "$ALLUSERSPROFILE" "$TVQ_SYSROOT/bin"
fi
# The print-head simulator plays the driver for the printer mode (README).
if [ -x "$build/phead-sim" ]; then install -m 0755 "$build/phead-sim" "$TVQ_SYSROOT/bin/phead-sim"; fi
root="$(bash scripts/make-dataroot.sh "${dataroot_args[@]}" "$ALLUSERSPROFILE" "$build")"
sock="$root/tmp/editor/socket_editor"
# The gateway finds the printer-mode manager's socket, messages and project files in
# the data root's tmp/printer/; the manager keeps them in the sysroot's printer work
# folder. As on a printer, the one is the other: a link, made as the manager's account.
printer_dir="$TVQ_SYSROOT/tmp/tvq/printer"
"${manager_cmd[@]}" bash -c 'umask 007 && mkdir -p "$1" && if [ -d "$2" ] && [ ! -L "$2" ]; then rm -rf "$2"; fi &&
  ln -sfn "$1" "$2"' link "$printer_dir" "$root/tmp/printer"
conf="$(bash scripts/make-httpd-conf.sh "${conf_ready[@]}" "${conf_args[@]}" "$run/server" "$ALLUSERSPROFILE" "$build")"
listen="$(grep -m1 '^Listen ' "$conf" | cut -d' ' -f2)"
case "$listen" in *:*) address="$listen" ;; *) address="127.0.0.1:$listen" ;; esac
logs="$run/server/logs"

# From here on the run's own notes, the manager and the web server write to the
# standard error the script was given (descriptor 8); the shell's own goes nowhere,
# so that a manager that was killed gets the run's line below, not bash's job notice.
exec 8>&2
note() { echo "$(date '+%Y-%m-%d %H:%M:%S') run.sh: $*" >&8; }
# An exit status as said in a note: a signal by its name.
status_text() {
  if [ "$1" -gt 128 ] && [ "$1" -lt 160 ]; then echo "status $1, SIG$(kill -l $(($1 - 128)))"; else echo "status $1"; fi
}

# Starts the manager (as the account when started as root) in its bin/ folder and
# waits until its socket is new.
start_manager() {
  local since
  since="$(date +%s)"
  hold_stops
  "${manager_cmd[@]}" bash -c 'cd "$1" && exec ./tvq-editor_manager -c' manager "$root/bin" 2>&8 8>&- 9<&- &
  manager_pid=$!
  allow_stops
  for _ in $(seq 200); do
    if [ -S "$sock" ] && [ "$(stat -c %Y "$sock")" -ge "$since" ]; then return 0; fi
    running "$manager_pid" || return 1
    pause 0.05
  done
  return 1
}

# Why the manager ended during its start, from its exit status.
start_refused() {
  case "$1" in
  3) echo "the manager cannot listen on its socket $sock (its error is above); a Unix-domain socket path holds at most 107 bytes: for a path too long, choose a shorter run folder with --run-dir DIR" ;;
  4) echo "another manager already runs on the data root $root: stop it, or choose another run folder with --run-dir DIR" ;;
  *) echo "the manager ended during its start (status $1)" ;;
  esac
}

{
if ! start_manager; then
  if running "$manager_pid"; then
    echo "the manager did not listen on its socket $sock in time" >&8
  else
    status=0
    wait "$manager_pid" || status=$?
    manager_pid=""
    start_refused "$status" >&8
  fi
  exit 1
fi
# The pid file lies in root's folder: one left by an ended server is its own.
rm -f "$logs/httpd.pid"
log_before="$(stat -c %s "$logs/error.log" 2>/dev/null || echo none)"
# setsid: the server leads a new process group (a background child of this script
# leads none, so setsid runs it in place: $! is the server's parent).
hold_stops
setsid /usr/sbin/apache2 -f "$conf" -DFOREGROUND 2>&8 8>&- 9<&- &
httpd_pid=$!
httpd_group=$httpd_pid
allow_stops

# The address is given once the server listens: it writes its pid file after it
# bound its port. One that ends first (a port another program holds, one it may not
# bind) has said why on standard error or in its log.
waited=$SECONDS
until [ "$(cat "$logs/httpd.pid" 2>/dev/null)" = "$httpd_pid" ]; do
  if ! running "$httpd_pid"; then
    status=0
    wait "$httpd_pid" || status=$?
    httpd_pid=""
    where="its reason is above"
    # Its log is named when the server wrote to it during this start.
    if [ "$(stat -c %s "$logs/error.log" 2>/dev/null || echo none)" != "$log_before" ]; then
      where="$where or in $logs/error.log"
    fi
    echo "run.sh: the web server ended during its start (status $status); $where" >&8
    exit 1
  fi
  if [ $((SECONDS - waited)) -ge 60 ]; then
    echo "run.sh: the web server did not start within 60 s; see $logs/error.log" >&8
    exit 1
  fi
  pause 0.1
done

cat <<INFO

Data root:     $root
Editor socket: $sock
Web server:    http://$address/ (logs: $logs/)
Send a web command:
  curl --data 'CMD=20015' http://$address/cgi-bin/tvq-www-manager
Send a manager command:
  python3 scripts/tvq-send.py --socket "$sock" 1100
Stop both with Ctrl+C.

INFO

# The web server stays up while the manager is started again; while it is down the
# gateway answers its link error.
restarts=()
while true; do
  ended=""
  status=0
  # A manager that ended during its start was reaped there already.
  if running "$manager_pid"; then
    wait -n -p ended "$manager_pid" "$httpd_pid" || status=$?
  else
    wait "$manager_pid" 2>/dev/null || status=$?
    ended="$manager_pid"
  fi
  if [ "$ended" = "$httpd_pid" ] || ! running "$httpd_pid"; then
    note "the web server ended ($(status_text "$status")): stopping the manager"
    # Reaped: its pid is no longer its own (the group's id is, while a member is left).
    if [ "$ended" = "$httpd_pid" ]; then httpd_pid=""; fi
    exit 1
  fi
  if [ "$ended" != "$manager_pid" ] && running "$manager_pid"; then continue; fi
  # A start that cannot listen or finds another manager fails the same way again.
  case "$status" in 3 | 4) note "$(start_refused "$status"): stopping the web server"; manager_pid=""; exit 1 ;; esac
  now="$(date +%s)"
  recent=()
  for t in "${restarts[@]}"; do
    if [ $((now - t)) -lt 60 ]; then recent+=("$t"); fi
  done
  restarts=("${recent[@]}")
  if [ "${#restarts[@]}" -ge "$max_restarts" ]; then
    note "the manager ended ($(status_text "$status")) for the $((max_restarts + 1))th time within a minute: stopping the web server"
    manager_pid=""
    exit 1
  fi
  restarts+=("$now")
  note "the manager ended unexpectedly ($(status_text "$status")): starting it again"
  start_manager || note "the manager ended during its start"
done
} 2>/dev/null
