# How a suite is built and run, and how suites are counted: sourced by
# test.sh on this machine and by .ci/release-check inside each release root,
# so that both build and test the same way. Run from the project's root
# folder. Every function returns non-zero on a failure without relying on
# `set -e`, which bash ignores inside a function called from a condition.
# shellcheck shell=bash

suites_passed=0
suites_failed=0

# Build jobs: every core. End-to-end tests wait on the program, not on the
# CPU: run more of them at once than there are cores, so that the ones that
# last the program's whole run time overlap. POSESTREAM_JOBS, when set, caps
# both (a machine shared with others).
suite_jobs=${POSESTREAM_JOBS:-$(nproc)}
suite_test_jobs=${POSESTREAM_JOBS:-$(( suite_jobs < 8 ? 16 : suite_jobs * 2 ))}

# build_suite DIR CMAKE_ARGS...: configures and builds DIR, the product's
# warnings as errors; cmake's chatter is dropped, its errors are not.
build_suite() {
  local dir=$1; shift
  echo "=== ${dir}: configure and build" >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOSESTREAM_WERROR=ON "$@" >/dev/null &&
    cmake --build "$dir" -j"$suite_jobs" >/dev/null
}

# test_suite DIR CTEST_ARGS: the ctest pass of a built DIR (CTEST_ARGS is one
# string of separate words, e.g. "-LE fullrun").
test_suite() {
  local dir=$1 ctest_args=$2
  echo "=== ${dir}: tests" >&2
  # shellcheck disable=SC2086 # ctest_args holds separate words
  (cd "$dir" && ctest -j"$suite_test_jobs" --output-on-failure --timeout 400 $ctest_args)
}

# run_suite DIR CTEST_ARGS CMAKE_ARGS...: one build and its ctest pass.
run_suite() {
  local dir=$1 ctest_args=$2; shift 2
  build_suite "$dir" "$@" && test_suite "$dir" "$ctest_args"
}

# count_suite COMMAND...: runs one suite and counts it as passed or failed;
# returns the suite's status.
count_suite() {
  if "$@"; then
    suites_passed=$((suites_passed + 1))
  else
    local status=$?
    suites_failed=$((suites_failed + 1))
    return $status
  fi
}

# suites_summary LABEL: the count in the plain "N passed, N failed" form that
# CI reads, as the last line of a run.
suites_summary() {
  echo "$1: ${suites_passed} passed, ${suites_failed} failed"
}
