#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench, installing what is missing)
# and runs them: first the micro-benchmarks of a frame's pieces, then the
# end-to-end benchmark, whose table is the result. The end-to-end benchmark
# pins itself: the program and the floor on two of the CPUs this
# script may use, the peer on a third (so `taskset -c 12-14 ./bench.sh` keeps
# it on those three). The whole run takes about five minutes. Arguments go
# to the end-to-end benchmark (--quick for a short run that only shows that
# every part works, --only PART for one part).
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh bench >&2
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPOSESTREAM_BUILD_BENCH=ON \
  -DPOSESTREAM_BUILD_TESTS=OFF -DPOSESTREAM_WERROR=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target posestream posestream_e2e_bench \
  posestream_micro_bench >/dev/null
./build-bench/bench/posestream_micro_bench --benchmark_min_time=0.2
echo
./build-bench/bench/posestream_e2e_bench "$@"
