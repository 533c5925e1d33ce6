#!/usr/bin/env bash
# Prepares (setup) or removes (cleanup) the wine prefix, wine server and
# Xvfb display shared by one run of the desktop tests. The state folder
# gets an "env" file that wine-run.sh and the Python drivers read.
set -euo pipefail
action=$1
state=$2

# The name and start time (clock ticks after boot) of a process, or nothing
# when it does not run.
process_identity() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The name stands in parentheses; the start time is the 20th field after them.
  local name=${stat#*(}
  name=${name%)*}
  local rest=${stat##*) }
  echo "$name $(echo "$rest" | cut -d' ' -f20)"
}

stop_previous() {
  [ -f "$state/env" ] || return 0
  # shellcheck disable=SC1091
  . "$state/env"
  WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  # The recorded Xvfb only while that id is still the same process.
  if [ -n "${TVQ_XVFB_PID:-}" ] && [ -n "${TVQ_XVFB_ID:-}" ] &&
    [ "$(process_identity "$TVQ_XVFB_PID")" = "$TVQ_XVFB_ID" ]; then
    kill "$TVQ_XVFB_PID" 2>/dev/null || true
  fi
  [ -n "${TVQ_WINE_BASE:-}" ] && rm -rf "$TVQ_WINE_BASE"
  rm -f "$state/env"
}

case "$action" in
setup)
  stop_previous
  mkdir -p "$state"
  base=$(mktemp -d "${TMPDIR:-/tmp}/tvq-wine.XXXXXX")
  mkdir -p "$base/home"
  # A free display number, reported by Xvfb itself.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$base/display" </dev/null >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$base/display" ] && break; sleep 0.1; done
  display=":$(head -1 "$base/display")"
  xvfb_id=$(process_identity "$xvfb")
  export WINEPREFIX="$base/prefix" WINEARCH=win64 WINEDEBUG=-all HOME="$base/home" DISPLAY="$display"
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  cat >"$state/env" <<ENV
export TVQ_WINE_BASE='$base'
export TVQ_XVFB_PID='$xvfb'
export TVQ_XVFB_ID='$xvfb_id'
export WINEPREFIX='$WINEPREFIX'
export WINEARCH=win64
export WINEDEBUG=-all
export HOME='$HOME'
export DISPLAY='$display'
export WINEDLLOVERRIDES='$WINEDLLOVERRIDES'
ENV
  timeout 150 wineboot -i </dev/null >/dev/null 2>&1
  # Keep the server and the services running; the helpers must not hold a
  # test's output pipe.
  setsid wineserver -p </dev/null >/dev/null 2>&1 &
  # Every window in one virtual desktop, so that wine draws the frames.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f </dev/null >/dev/null 2>&1
  # The desktop setting takes effect for a freshly started server.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  setsid wineserver -p </dev/null >/dev/null 2>&1 &
  timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1
  echo "wine prefix $WINEPREFIX on display $display"
  ;;
cleanup)
  stop_previous
  ;;
esac
