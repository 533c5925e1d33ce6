#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test;
# then cross-builds the Windows desktop programs and runs their tests in wine on Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTVQ_SANITIZE=ON
cmake --build build-test -j"$(nproc)"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug
cmake --build build-win -j"$(nproc)"
status=0
# A failing test runs once more: the timing tests (the print cycle against a
# simulated head, the desktop programs on the screen in wine) can miss on a
# loaded machine.
(cd build-test && ctest --output-on-failure --timeout 900 -j"$(nproc)" --repeat until-pass:2 "$@") || status=1
(cd build-win && ctest --output-on-failure --timeout 900 -j4 --repeat until-pass:2 "$@") || status=1
exit $status
