#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Safe to run more than once.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libxml2-dev libxml2-utils
  libfreetype-dev libgd-dev fonts-freefont-ttf
  php-cli zint
  libcurl4-openssl-dev libssh2-1-dev libssl-dev zlib1g-dev libminizip-dev libjpeg-dev
  nlohmann-json3-dev
  python3 python3-pil
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
if ! "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${SUDO[@]}" apt-get update
  "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
