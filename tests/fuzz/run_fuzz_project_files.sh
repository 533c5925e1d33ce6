#!/usr/bin/env bash
# Builds the project-file fuzz target (project library with test objects) with
# clang's libFuzzer (address and undefined behaviour sanitizers) and runs it for a
# bounded time. Fails when it finds anything.
# Usage: run_fuzz_project_files.sh <work-dir> [seconds]
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:?usage: run_fuzz_project_files.sh <work-dir> [seconds]}"
secs="${2:-20}"
cxx="${CXX_FUZZ:-clang++}"
mkdir -p "$out/corpus"

flags=(-std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$src/manager/ProjectManager/src/renderer"
       -I"$src/manager/ProjectManager/src/renderer/RenderObjects"
       -I"$src/manager/ProjectManager/src/renderer/RenderObjects/BarcodeEngines"
       -I"$src/manager/ProjectManager/tests"
       -I"$src/manager/EditorManager/src" -I"$src/manager/common"
       $(pkg-config --cflags libxml-2.0 freetype2 gdlib))

sources=("$src"/manager/ProjectManager/src/renderer/*.cpp
         "$src"/manager/ProjectManager/src/renderer/RenderObjects/*.cpp
         "$src"/manager/common/*.cpp)
for n in CmdParser DevicePrefs LogSystem MessageCodes MsgInterface; do
  sources+=("$src/manager/EditorManager/src/$n.cpp")
done
shopt -s nullglob
sources+=("$src"/manager/ProjectManager/src/renderer/RenderObjects/BarcodeEngines/*.cpp)

# The library in parallel, one object per source (fresh, so no stale object links in).
rm -rf "$out/obj" && mkdir -p "$out/obj"
export FUZZ_OUT="$out" FUZZ_CXX="$cxx" FUZZ_FLAGS="${flags[*]}"
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} bash -c \
  'o="$FUZZ_OUT/obj/$(basename "$(dirname "$1")")_$(basename "$1" .cpp).o"; $FUZZ_CXX $FUZZ_FLAGS -c "$1" -o "$o"' _ {}
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$src/tests/fuzz/fuzz_project_files.cpp" "$out"/obj/*.o \
  $(pkg-config --libs libxml-2.0 freetype2 gdlib) -o "$out/fuzz_project_files"

# Seeds: the shapes of real files (first byte: 0 printer mode, 1 editor mode).
cp "$src"/tests/fuzz/corpus_project_files/* "$out/corpus/"

cd "$out"
./fuzz_project_files -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -artifact_prefix="$out/" -print_final_stats=1 corpus
