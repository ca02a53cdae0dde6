#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the plain gcc
# build and a clang build (with clang's thread-safety analysis), both with
# the product's strict warnings as errors, the same tests under
# ThreadSanitizer and under AddressSanitizer with UndefinedBehaviorSanitizer,
# the fuzzer for a bounded time, and the end-to-end tests against the
# Windows build under Wine. Any failure, warning or sanitizer report
# fails the script.
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh test

# Each step below is one suite; the last line counts them, in the plain
# "N passed, N failed" form that CI reads.
steps_passed=0
trap 'status=$?; failed=0; [ $status -eq 0 ] || failed=1; echo "suites: ${steps_passed} passed, ${failed} failed"' EXIT

jobs=$(nproc)
# End-to-end tests wait on the program, not on the CPU: run more of them at
# once than there are cores, so that the ones that last the program's whole
# run time overlap.
test_jobs=$(( jobs < 8 ? 16 : jobs * 2 ))

# run_suite DIR CTEST_ARGS CMAKE_ARGS...: one build and its ctest pass.
run_suite() {
  local dir=$1 ctest_args=$2; shift 2
  echo "=== ${dir}: configure and build" >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOSESTREAM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  echo "=== ${dir}: tests" >&2
  # shellcheck disable=SC2086 # ctest_args holds separate words
  (cd "$dir" && ctest -j"$test_jobs" --output-on-failure --timeout 400 $ctest_args)
  steps_passed=$((steps_passed + 1))
}

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 exitcode=67"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"

# The shipped program's whole 100 s run (label fullrun) is checked once, in
# the gcc pass; the other passes run every other test, whose short runs go
# through the same entry point and the same stop sequence.
run_suite build-test "-LE windows"
run_suite build-test-clang "-LE fullrun" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
run_suite build-test-tsan "-LE fullrun" -DPOSESTREAM_SANITIZE=thread
run_suite build-test-asan "-LE fullrun" -DPOSESTREAM_SANITIZE=address

# The end-to-end benchmark's quick run, once, on the build it is meant for
# (Release, no sanitizer): its smoke test checks that every row is filled.
echo "=== build-bench: configure and build (Release)" >&2
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPOSESTREAM_BUILD_BENCH=ON \
  -DPOSESTREAM_BUILD_TESTS=OFF -DPOSESTREAM_WERROR=ON >/dev/null
cmake --build build-bench -j"$jobs" >/dev/null
echo "=== build-bench: benchmark quick run" >&2
(cd build-bench && ctest --output-on-failure -L bench)
steps_passed=$((steps_passed + 1))

if [ -x ./fuzz.sh ]; then
  echo "=== fuzzer" >&2
  ./fuzz.sh "${POSESTREAM_FUZZ_SECONDS:-60}"
  steps_passed=$((steps_passed + 1))
fi
# The Windows program: cross-built with MinGW-w64 (its OpenIGTLink from
# Debian's source), then the end-to-end tests of the gcc build run against
# it under Wine (label windows).
echo "=== build-test-windows: the Windows cross build" >&2
./install-deps.sh windows
packaging/windows/build-openigtlink.sh build-windows/openigtlink >/dev/null
cmake -S . -B build-test-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/packaging/windows/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOSESTREAM_WERROR=ON \
  -DOpenIGTLink_DIR="$PWD/build-windows/openigtlink/install/lib/igtl/cmake/igtl-3.0" >/dev/null
cmake --build build-test-windows -j"$jobs" >/dev/null
echo "=== build-test: the end-to-end tests under Wine" >&2
cmake -S . -B build-test -DPOSESTREAM_WINDOWS_BUILD="$PWD/build-test-windows" >/dev/null
cmake --build build-test -j"$jobs" >/dev/null
(cd build-test && ctest -j"$test_jobs" --output-on-failure --timeout 400 -L windows)
steps_passed=$((steps_passed + 1))

# The Debian package: built once from a Release build, its contents checked.
echo "=== package" >&2
tests/package_test.sh
steps_passed=$((steps_passed + 1))

echo "All test suites passed." >&2
