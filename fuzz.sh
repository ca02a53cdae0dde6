#!/usr/bin/env bash
# Builds the libFuzzer target of the receive path with clang in build-fuzz
# and runs it for the given number of seconds (default 60) on a copy of the
# seed corpus in tests/fuzz/corpus. Any finding (a crash, a sanitizer report,
# a leak, a timeout, a failed check) ends the run and fails the script; the
# input that caused it is kept in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")"
seconds="${1:-60}"
./install-deps.sh fuzz

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" \
  -DPOSESTREAM_BUILD_FUZZ=ON -DPOSESTREAM_BUILD_TESTS=OFF \
  -DPOSESTREAM_SANITIZE=address -DPOSESTREAM_WERROR=ON > /dev/null
cmake --build build-fuzz --target message_reader_fuzz -j "$(nproc)"

# The fuzzer adds what it finds to its corpus: work on a copy.
rm -rf fuzz-corpus-work
mkdir -p fuzz-corpus-work build-fuzz/findings
cp tests/fuzz/corpus/* fuzz-corpus-work/

./build-fuzz/tests/fuzz/message_reader_fuzz -max_total_time="$seconds" -timeout=10 \
  -max_len=8192 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ fuzz-corpus-work
