#!/usr/bin/env bash
# Builds posestream in Release (in build-pkg, installing what is missing) and
# makes its Debian package with CPack. Everything but the package's path goes
# to standard error; the path is the last line of standard output:
#   sudo apt install "$(./package.sh | tail -n 1)"
# ./package.sh windows makes posestream-VERSION-win64.zip instead, in the
# same way (packaging/windows/package.sh).
# The number of build jobs follows CMAKE_BUILD_PARALLEL_LEVEL (all cores if unset).
# Two runs from the same commit give identical packages (see SOURCE_DATE_EPOCH).
set -euo pipefail
cd "$(dirname "$0")"
# ./package.sh windows: the Windows package instead (packaging/windows).
if [ "${1:-}" = windows ]; then
  exec packaging/windows/package.sh
fi
[ $# -eq 0 ] || { echo "usage: $0 [windows]" >&2; exit 2; }
# dpkg-dev gives dpkg-shlibdeps and dpkg-buildflags; CPack needs file to find
# the binaries whose libraries become the package's dependencies; git tells
# the time of the last commit.
./install-deps.sh package >&2

# The same sources give the same bytes, wherever and whenever they are built:
# every time stamp in the package is SOURCE_DATE_EPOCH, by default the time of
# the last commit (or, outside a git clone, of the changelog's latest entry).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  else
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n 1)" +%s)
  fi
fi
export SOURCE_DATE_EPOCH
echo "package.sh: SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}" >&2

# Debian's own compiler and linker flags (fortify, stack protector, relro,
# bind now), as a Debian build of the package would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DPOSESTREAM_BUILD_TESTS=OFF \
  -DPOSESTREAM_BUILD_BENCH=OFF -DPOSESTREAM_BUILD_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2
cmake --build build-pkg --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2

# A package left by an earlier run must not be taken for this one.
rm -f build-pkg/posestream_*.deb
(cd build-pkg && cpack -G DEB) >&2
debs=(build-pkg/posestream_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: expected one package in build-pkg, found: ${debs[*]}" >&2
  exit 1
fi
echo "$(pwd)/${debs[0]}"
