#!/usr/bin/env bash
# Creates a ready data root: <ALLUSERSPROFILE-dir>/TVQ/Editor from the repository's
# data files, with the manager and "Notix.dll" of <build-dir> in its bin/ folder and
# the default TrueType font in fonts/Default/.
# Usage: make-dataroot.sh <ALLUSERSPROFILE-dir> <build-dir>
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <ALLUSERSPROFILE-dir> <build-dir>" >&2
  exit 2
fi
src="$(cd "$(dirname "$0")/.." && pwd)"
profile="$1"
build="$2"
root="$profile/TVQ/Editor"

for f in tvq-editor_manager Notix.dll; do
  if [ ! -f "$build/$f" ]; then
    echo "$build/$f is missing: build the project first" >&2
    exit 1
  fi
done

umask 007
mkdir -p "$root"
cp -R "$src/data/." "$root/"
mkdir -p "$root/bin" "$root/fonts/Default" "$root/projects" "$root/log" "$root/tmp/editor" \
  "$root/etc/static" "$root/etc/var"
mkdir -p "$root/fonts/User" "$root/UserPlacesDisk/CustomData"
cp "$build/tvq-editor_manager" "$build/Notix.dll" "$root/bin/"
# An empty users file opens user administration for the first user; a missing
# one keeps it closed. An existing file is never replaced.
users="$root/etc/var/Users.xml"
if [ ! -e "$users" ] && [ ! -L "$users" ]; then
  printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<TVQ_EditorUsers/>' >"$users"
fi
font=/usr/share/fonts/truetype/freefont/FreeSans.ttf
if [ -f "$font" ]; then
  cp "$font" "$root/fonts/Default/"
else
  echo "warning: $font not found (package fonts-freefont-ttf)" >&2
fi
echo "$root"
