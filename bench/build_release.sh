#!/usr/bin/env bash
# Builds the named targets in a Release tree of the benchmarks, after the set-up script.
# Usage: bash bench/build_release.sh BUILD_DIR TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."
build="$1"
shift
bash scripts/setup.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVQ_SANITIZE=OFF >/dev/null
cmake --build "$build" -j4 --target "$@" >/dev/null
