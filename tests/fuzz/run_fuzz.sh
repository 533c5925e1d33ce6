#!/usr/bin/env bash
# Builds the libFuzzer targets through CMake (TVQ_FUZZ=ON, clang, a build folder of
# their own) and runs them from their seed corpora. Fails when a run finds anything.
#   run_fuzz.sh build <build-dir>                       configure and build every target
#   run_fuzz.sh run <target> <build-dir> <seconds>      run one built target
#   run_fuzz.sh <target|all> <build-dir> <seconds>      build, then run each for the time
# FUZZ_TIMEOUT (seconds, default 10) limits one input: raise it on a loaded machine.
# Targets: request_framing project_files bitmap_fonts vf_store zip_archives gateway_cgi printer_reply. The working corpus
# and any finding go to <build-dir>/work/<target>/.
set -euo pipefail
usage="usage: run_fuzz.sh build <dir> | run <target> <dir> <seconds> | <target|all> <dir> <seconds>"
src="$(cd "$(dirname "$0")/../.." && pwd)"
targets=(request_framing project_files bitmap_fonts vf_store zip_archives gateway_cgi printer_reply)

max_len() {
  case "$1" in
  request_framing) echo 2048 ;;
  zip_archives) echo 16384 ;;
  gateway_cgi) echo 4096 ;;
  printer_reply) echo 4096 ;;
  *) echo 8192 ;;
  esac
}

build() {
  local dir="$1" cxx="${CXX_FUZZ:-clang++}" cc
  cc="${cxx/clang++/clang}"
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVQ_FUZZ=ON -DTVQ_BENCHMARKS=OFF \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_FLAGS="-O1 -g" >/dev/null
  cmake --build "$dir" -j "${FUZZ_JOBS:-4}" --target "${targets[@]/#/fuzz_}"
}

run() {
  local target="$1" dir="$2" secs="$3"
  local work="$dir/work/$target"
  [ -x "$dir/fuzz_$target" ] || { echo "fuzz_$target is not built in $dir" >&2; exit 2; }
  mkdir -p "$work/corpus"
  if [ "$target" = zip_archives ]; then
    # Archives made by Python's zipfile (stored, deflated, streamed, damaged).
    /usr/bin/python3 "$src/tests/desktop/installer/make_archives.py" "$work/corpus"
  else
    cp "$src/tests/fuzz/corpus/$target"/* "$work/corpus/"
  fi
  if [ "$target" = project_files ]; then
    # The first byte picks the mode and the loader: every seed file for each loader.
    for f in "$src/tests/fuzz/corpus/project_files"/*; do
      for op in 0 1 2 3 4 5 6 7; do
        { printf "\\$(printf '%03o' $((op * 2 + 1)))"; tail -c +2 "$f"; } > "$work/corpus/$(basename "$f").$op"
      done
    done
  fi
  cd "$work"
  # No fill of fresh allocations and a smaller quarantine: the parsers allocate a
  # lot, and these two otherwise cost two thirds of the time.
  ASAN_OPTIONS="${ASAN_OPTIONS:-max_malloc_fill_size=0:quarantine_size_mb=16}" "$dir/fuzz_$target" -max_total_time="$secs" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
    -max_len="$(max_len "$target")" -artifact_prefix="$work/" -print_final_stats=1 corpus
}

case "${1:-}" in
build) build "${2:?$usage}" ;;
run) run "${2:?$usage}" "$(realpath -m "${3:?$usage}")" "${4:?$usage}" ;;
all | request_framing | project_files | bitmap_fonts | vf_store | zip_archives | gateway_cgi | printer_reply)
  dir="$(realpath -m "${2:?$usage}")"
  secs="${3:?$usage}"
  build "$dir"
  if [ "$1" = all ]; then list=("${targets[@]}"); else list=("$1"); fi
  for t in "${list[@]}"; do (run "$t" "$dir" "$secs"); done
  ;;
*) echo "$usage" >&2; exit 2 ;;
esac
