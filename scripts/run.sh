#!/usr/bin/env bash
# The main job: installs what is needed, builds (Release, in build/), prepares a data
# root under ./run/ from the repository's data files and starts the manager in the
# foreground with console output (-c). Stop it with Ctrl+C or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target tvq-editor_manager Notix

export ALLUSERSPROFILE="$repo/run/AllUsers"
export TVQ_SYSROOT="$repo/run/sysroot"
mkdir -p "$ALLUSERSPROFILE" "$TVQ_SYSROOT"
root="$(bash scripts/make-dataroot.sh "$ALLUSERSPROFILE" build)"
sock="$root/tmp/editor/socket_editor"

cat <<INFO

Data root:     $root
Editor socket: $sock
Send a command from another terminal, for example:
  ALLUSERSPROFILE="$ALLUSERSPROFILE" python3 scripts/tvq-send.py 1100
  python3 scripts/tvq-send.py --socket "$sock" 1050
Stop the manager with Ctrl+C.

INFO
cd "$root/bin"
exec ./tvq-editor_manager -c
