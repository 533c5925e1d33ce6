#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Safe to run more than once.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libxml2-dev libxml2-utils libicu-dev liblzma-dev
  libfreetype-dev libgd-dev fonts-freefont-ttf
  php-cli zint
  libcurl4-openssl-dev libssh2-1-dev libssl-dev zlib1g-dev libminizip-dev libjpeg-dev
  nlohmann-json3-dev
  python3 python3-pil python3-crcmod
  apache2 apache2-utils curl strace openssh-server openssh-client iproute2 util-linux inotify-tools
  imagemagick zbar-tools libzint-dev dmtx-utils zxing-cpp-tools hyperfine
  mingw-w64 g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix wine64 wine xvfb xauth xdotool
  fonts-wine fonts-liberation fonts-wqy-microhei libz-mingw-w64-dev liblnk-utils python3-pefile
  socat procps openssl pngcheck locales
)
# Locales whose names select the ANSI code page of the desktop tests' wine runs
# (1251, 932); wine needs them generated to name files in them.
LOCALES=(ru_RU ja_JP)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi

generate_locales() {
  for l in "${LOCALES[@]}"; do
    locale -a | grep -qx "$l.utf8" || "${SUDO[@]}" localedef -i "$l" -f UTF-8 "$l.UTF-8"
  done
}
[ ${#missing[@]} -eq 0 ] && { generate_locales; exit 0; }

export DEBIAN_FRONTEND=noninteractive
APT=("${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=900)
# Installed services (the SSH server, Apache) are not started: the tests and the run
# script start their own. A policy that the set-up script adds is removed after.
POLICY=/usr/sbin/policy-rc.d
added_policy=0
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee "$POLICY" >/dev/null
  "${SUDO[@]}" chmod 755 "$POLICY"
  added_policy=1
fi
trap '[ "$added_policy" -eq 1 ] && "${SUDO[@]}" rm -f "$POLICY"' EXIT
if ! "${APT[@]}" install -y --no-install-recommends "${missing[@]}"; then
  "${APT[@]}" update
  "${APT[@]}" install -y --no-install-recommends "${missing[@]}"
fi
generate_locales
