#!/usr/bin/env bash
# Creates a ready data root: <ALLUSERSPROFILE-dir>/TVQ/Editor from the repository's
# data files, with the manager and "Notix.dll" of <build-dir> in its bin/ folder and
# the default TrueType font in fonts/Default/. Over an existing data root, the files
# the system rewrites (etc/var/) are copied only where missing; a link or other entry
# at a shipped name is replaced, never written through.
#
# With --user ACCOUNT (as root): root makes only the data root, its top folders
# (handed to ACCOUNT, with what root put back inside them) and bin/ (root's, writable
# by no one else, its programs too); everything inside the top folders is written as
# ACCOUNT.
# Usage: make-dataroot.sh [--user ACCOUNT] <ALLUSERSPROFILE-dir> <build-dir>
set -euo pipefail
usage="usage: $0 [--user ACCOUNT] <ALLUSERSPROFILE-dir> <build-dir>"
account=""
if [ "${1:-}" = --user ]; then
  account="${2:?$usage}"
  shift 2
fi
if [ $# -ne 2 ]; then
  echo "$usage" >&2
  exit 2
fi
src="$(cd "$(dirname "$0")/.." && pwd)"
profile="$1"
build="$2"
root="$profile/TVQ/Editor"
top_folders=(etc fonts language log projects ProjectTemplates tmp UserPlacesDisk StorageDiskVar)

for f in tvq-editor_manager Notix.dll; do
  if [ ! -f "$build/$f" ]; then
    echo "$build/$f is missing: build the project first" >&2
    exit 1
  fi
done

umask 007
as_account=()
if [ -n "$account" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "--user needs root" >&2; exit 1; }
  group="$(id -gn "$account")"
  as_account=(setpriv "--reuid=$account" "--regid=$group" --init-groups --)
  # The folders on the way to bin/ belong to root and only root writes them, so
  # the account can neither replace bin/ nor rename a folder on its way.
  for d in "$profile" "$profile/TVQ" "$root"; do
    if [ -L "$d" ]; then rm -f "$d"; fi
    mkdir -p "$d"
    chown -h root:"$group" "$d"
    chmod 0750 "$d"
  done
  for name in "${top_folders[@]}"; do
    d="$root/$name"
    if [ -L "$d" ] || { [ -e "$d" ] && [ ! -d "$d" ]; }; then rm -f "$d"; fi
    mkdir -p "$d"
    chown -h "$account:$group" "$d"
    chmod 2770 "$d"
    # What root put back inside (a kept etc/var/ after starting over) is the account's too.
    python3 "$src/scripts/tree-owner.py" hand "$d" "$account" "$group"
  done
  # bin/ is made afresh by root: what the account may have left in an older one goes.
  rm -rf "$root/bin"
  mkdir -m 0755 "$root/bin"
  install -o root -g root -m 0755 "$build/tvq-editor_manager" "$root/bin/"
  install -o root -g root -m 0644 "$build/Notix.dll" "$root/bin/"
else
  mkdir -p "$root/bin"
  for f in tvq-editor_manager Notix.dll; do
    rm -f "$root/bin/$f"
    cp "$build/$f" "$root/bin/"
  done
fi

# The shipped data, read here and written by the account. tar replaces what lies at
# a shipped name (a link is removed, not followed); the files under etc/var/ the
# system rewrites (settings, printer list) are kept when they exist.
ship() {
  tar -C "$src/data" -cf - "$@" |
    "${as_account[@]}" tar -C "$root" -xf - --no-same-owner --no-same-permissions "${extract[@]}"
}
mapfile -t shipped < <(cd "$src/data" && ls -A)
extract=(--exclude=etc/var --no-overwrite-dir)
ship "${shipped[@]}"
extract=(--skip-old-files)
ship etc/var

"${as_account[@]}" mkdir -p "$root/fonts/Default" "$root/projects" "$root/log" "$root/tmp/editor" "$root/tmp/locks" \
  "$root/etc/static" "$root/etc/var" "$root/fonts/User" "$root/UserPlacesDisk/CustomData"
# An empty users file opens user administration for the first user; a missing
# one keeps it closed. An existing file (or a link there) is never replaced.
users="$root/etc/var/Users.xml"
if [ ! -e "$users" ] && [ ! -L "$users" ]; then
  printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<TVQ_EditorUsers/>' |
    "${as_account[@]}" tee "$users" >/dev/null
fi
font=/usr/share/fonts/truetype/freefont/FreeSans.ttf
if [ -f "$font" ]; then
  "${as_account[@]}" cp --remove-destination "$font" "$root/fonts/Default/"
else
  echo "warning: $font not found (package fonts-freefont-ttf)" >&2
fi
echo "$root"
