#!/usr/bin/env bash
# Builds the request-framing fuzz target with clang's libFuzzer (address and undefined
# behaviour sanitizers) and runs it for a bounded time. Fails when it finds anything.
# Usage: run_fuzz.sh <work-dir> [seconds]
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:?usage: run_fuzz.sh <work-dir> [seconds]}"
secs="${2:-25}"
cxx="${CXX_FUZZ:-clang++}"
mkdir -p "$out/corpus"

"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/manager/EditorManager/src" -I"$src/manager/common" \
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

cd "$out"
./fuzz_request_framing -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
  -max_len=2048 -artifact_prefix="$out/" -print_final_stats=1 corpus
