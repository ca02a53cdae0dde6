#!/usr/bin/env bash
# Builds posestream (installing what the build needs) and runs it with the
# arguments given, for example:  ./run.sh 30 s   or   ./run.sh 30 c localhost 18944
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh run >&2
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DPOSESTREAM_BUILD_TESTS=OFF >/dev/null
cmake --build build-run -j"$(nproc)" >/dev/null
exec ./build-run/app/posestream "$@"
