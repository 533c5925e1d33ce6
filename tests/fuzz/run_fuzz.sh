#!/usr/bin/env bash
# Builds a fuzz target with clang's libFuzzer (address and undefined behaviour
# sanitizers) and runs it for a bounded time. Fails when it finds anything.
# Usage: run_fuzz.sh <target> <work-dir> [seconds]
#   request_framing  the request framing and the command lists
#   project_files    project, short-info, MustEdit and object files loaded into
#                    an open project (project library with test objects)
#   gateway_cgi      the web gateway's request readers, splitter and JSON writer
set -euo pipefail
usage="usage: run_fuzz.sh request_framing|project_files|gateway_cgi <work-dir> [seconds]"
target="${1:?$usage}"
out="${2:?$usage}"
secs="${3:-}"
src="$(cd "$(dirname "$0")/../.." && pwd)"
cxx="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$src/manager/EditorManager/src" -I"$src/manager/common")
case "$target" in
request_framing | project_files | gateway_cgi) mkdir -p "$out/corpus" ;;
*) echo "$usage" >&2; exit 2 ;;
esac

case "$target" in
request_framing)
  : "${secs:=25}"
  max_len=2048
  "$cxx" "${flags[@]}" -fsanitize=fuzzer \
    "$src/tests/fuzz/fuzz_request_framing.cpp" \
    "$src/manager/EditorManager/src/RequestFraming.cpp" \
    "$src/manager/EditorManager/src/CmdParser.cpp" \
    "$src/manager/common/Conversions.cpp" \
    -o "$out/fuzz_request_framing"

  # Seeds: the shapes of real requests.
  printf 'CMD=1100\n__END__\n' > "$out/corpus/seed-plain"
  printf "CMD=1010\nProjectPath='projects/A'\nParam1=www\nParam2=1000\n__END__\n" > "$out/corpus/seed-open"
  printf 'CMD=1210\nObjectID=-1\nPOS=10, 20\nPOS2=-1 -1\nCtrl=1\n__END__\n' > "$out/corpus/seed-pos"
  printf 'CMD=1100\r\n__END__\r\n' > "$out/corpus/seed-crlf"
  printf '\n__END__\n' > "$out/corpus/seed-nine"
  printf "a, 'b,c', d,,e" > "$out/corpus/seed-line"
  ;;
project_files)
  : "${secs:=20}"
  max_len=8192
  flags+=(-I"$src/manager/ProjectManager/src/renderer"
          -I"$src/manager/ProjectManager/src/renderer/RenderObjects"
          -I"$src/manager/ProjectManager/src/renderer/RenderObjects/BarcodeEngines"
          -I"$src/manager/ProjectManager/tests"
          -I"$src/tests/support"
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
  # fuzzer-no-link instruments the library for coverage without linking a second main.
  export FUZZ_OUT="$out" FUZZ_CXX="$cxx" FUZZ_FLAGS="${flags[*]} -fsanitize=fuzzer-no-link"
  printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} bash -c \
    'o="$FUZZ_OUT/obj/$(basename "$(dirname "$1")")_$(basename "$1" .cpp).o"; $FUZZ_CXX $FUZZ_FLAGS -c "$1" -o "$o"' _ {}
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$src/tests/fuzz/fuzz_project_files.cpp" "$out"/obj/*.o \
    $(pkg-config --libs libxml-2.0 freetype2 gdlib) -o "$out/fuzz_project_files"

  # Seeds: the shapes of real files (first byte: 0 printer mode, 1 editor mode).
  cp "$src"/tests/fuzz/corpus_project_files/* "$out/corpus/"
  ;;
gateway_cgi)
  : "${secs:=15}"
  max_len=4096
  "$cxx" "${flags[@]}" -I"$src/gateway/cgi" -fsanitize=fuzzer \
    "$src/tests/fuzz/fuzz_gateway_cgi.cpp" \
    "$src/gateway/cgi/CgiReaders.cpp" "$src/gateway/cgi/JsonWriter.cpp" \
    -o "$out/fuzz_gateway_cgi"

  # Seeds: request bodies as the pages post them, and ill-formed UTF-8.
  printf 'CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=0 ProjectPath=projects/A%%20b.prj UserLevel=5' > "$out/corpus/seed-open"
  printf 'CMD=20400 id=3 mode=add login= passwd=x%%3Dy groups=g1,g2 image=' > "$out/corpus/seed-user"
  printf 'a;b;;c;\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80' > "$out/corpus/seed-utf8"
  ;;
esac

cd "$out"
"./fuzz_$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
  -max_len="$max_len" -artifact_prefix="$out/" -print_final_stats=1 corpus
