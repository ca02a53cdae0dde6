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

# Each step below is one suite, built and run as tests/suites.sh says (the
# definitions that .ci/release-check uses in each release root too); the last
# line counts them, in the plain "N passed, N failed" form that CI reads.
. tests/suites.sh
trap 'status=$?; [ $status -eq 0 ] || [ $suites_failed -gt 0 ] || suites_failed=1
      suites_summary suites' EXIT

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 exitcode=67"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"

# The shipped program's whole 100 s run (label fullrun) is checked once, in
# the gcc pass; the other passes run every other test, whose short runs go
# through the same entry point and the same stop sequence.
count_suite run_suite build-test "-LE windows"
count_suite run_suite build-test-clang "-LE fullrun" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
count_suite run_suite build-test-tsan "-LE fullrun" -DPOSESTREAM_SANITIZE=thread
count_suite run_suite build-test-asan "-LE fullrun" -DPOSESTREAM_SANITIZE=address

# The end-to-end benchmark's quick run, once, on the build it is meant for
# (Release, no sanitizer): its smoke test checks that every row is filled.
bench_suite() {
  build_suite build-bench -DCMAKE_BUILD_TYPE=Release -DPOSESTREAM_BUILD_BENCH=ON \
    -DPOSESTREAM_BUILD_TESTS=OFF && test_suite build-bench "-L bench"
}
count_suite bench_suite

if [ -x ./fuzz.sh ]; then
  echo "=== fuzzer" >&2
  count_suite ./fuzz.sh "${POSESTREAM_FUZZ_SECONDS:-60}"
fi
# The Windows program: cross-built with MinGW-w64 (its OpenIGTLink built
# from Debian's source), then the end-to-end tests of the gcc build run
# against it under Wine (label windows), in a Wine prefix of build-test.
windows_suite() {
  ./install-deps.sh windows &&
    packaging/windows/build-openigtlink.sh build-windows/openigtlink >/dev/null &&
    build_suite build-test-windows \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/packaging/windows/mingw-w64-x86_64.cmake" \
      -DOpenIGTLink_DIR="$PWD/build-windows/openigtlink/install/lib/igtl/cmake/igtl-3.0" &&
    build_suite build-test -DPOSESTREAM_WINDOWS_BUILD="$PWD/build-test-windows" &&
    suite_test_jobs=$windows_test_jobs test_suite build-test "-L windows"
}
# Every Windows program of the suite goes through the one wineserver of the
# prefix: two at a time (with eight at once, cases that pass alone missed
# their deadlines).
windows_test_jobs=2
count_suite windows_suite

# The Debian package: built once from a Release build, its contents checked.
echo "=== package" >&2
count_suite tests/package_test.sh

echo "All test suites passed." >&2
