#!/usr/bin/env bash
# Builds the OpenIGTLink library for 64-bit Windows from Debian's own source:
# the upstream tarball of OpenIGTLink 3.0.0 that Debian's source package
# "openigtlink" of the testing suite (forky) carries, fetched with apt through
# a private configuration under DIR (its own sources list, state, lists and
# cache; the machine's apt sources and lists are left as they are), then a
# static MinGW-w64 build without examples or tests, installed in
# DIR/install (OpenIGTLink_DIR: DIR/install/lib/igtl/cmake/igtl-3.0).
# Usage: packaging/windows/build-openigtlink.sh DIR
# A second run with the library already in DIR/install does nothing.
# Needs apt, cmake, make and g++-mingw-w64-x86-64-posix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
dir=$(cd "$1" && pwd)
version=3.0.0
tarball=openigtlink_${version}.orig.tar.gz
# The stamp names the build's one change to the source (below) too.
stamp=$dir/install/.posestream-openigtlink-$version-threads
if [ -f "$stamp" ]; then
  exit 0
fi

# The mirror that the machine's apt uses (a deb822 .sources file or a
# one-line sources.list), for the testing suite's source index.
mirror() {
  local file uri
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    uri=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' "$file" | grep -v -- '-security' |
      head -n 1)
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    uri=$(sed -n 's/^deb\(-src\)\?[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\3/p' \
      "$file" | grep -v -- '-security' | head -n 1)
    [ -n "$uri" ] && { echo "$uri"; return; }
  done
  echo http://deb.debian.org/debian
}

# The private apt: the archive's copy of testing may carry a Release file past
# its date, accepted here only; the index is still checked against Debian's
# archive keys.
apt_dir=$dir/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/preferences.d" "$apt_dir/lists/partial" \
  "$apt_dir/cache/archives/partial" "$dir/download"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb-src [signed-by=$keyring] $(mirror) forky main" >"$apt_dir/sources.list"
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/sources.list.d";
Dir::Etc::preferencesparts "$apt_dir/preferences.d";
Dir::State "$apt_dir";
Dir::State::lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Acquire::Check-Valid-Until "false";
Acquire::Languages "none";
APT::Sandbox::User "$(id -un)";
EOF
if [ ! -f "$dir/download/$tarball" ]; then
  echo "build-openigtlink.sh: fetching OpenIGTLink $version's source from Debian (forky)" >&2
  rm -f "$dir/download"/openigtlink_*
  if ! APT_CONFIG=$apt_dir/apt.conf apt-get -q update >&2 ||
    ! (cd "$dir/download" &&
      APT_CONFIG=$apt_dir/apt.conf apt-get -q source --download-only --tar-only openigtlink >&2) ||
    [ ! -f "$dir/download/$tarball" ]; then
    echo "build-openigtlink.sh: OpenIGTLink $version's source tarball ($tarball) could not be had" \
      "from Debian's testing suite (forky); the Windows build needs it." >&2
    exit 1
  fi
fi

# Only what the library's build reads: never its examples, tests or
# documents.
rm -rf "$dir/source"
mkdir -p "$dir/source"
tar -xzf "$dir/download/$tarball" -C "$dir/source" --strip-components=1 \
  --exclude='*/Examples' --exclude='*/Testing' --exclude='*/Documents' --exclude='*/Utilities/Doxygen'
# The library's MultiThreader allows one spawned thread per threader on
# MinGW (IGTL_MAX_THREADS 1, from the 32-bit MinGW of long ago): the program
# spawns more (the console writer's two back ends, a server's receiver). The
# 64-bit MinGW-w64 gets the 128 of the other systems' threads, in the
# library's build and in the installed header alike.
sed -i 's/^#if defined(__MINGW32__)$/#if defined(__MINGW32__) \&\& !defined(__MINGW64__)/' \
  "$dir/source/Source/igtlMultiThreader.h"
grep -q '^#if defined(__MINGW32__) && !defined(__MINGW64__)$' "$dir/source/Source/igtlMultiThreader.h" || {
  echo "build-openigtlink.sh: igtlMultiThreader.h's MinGW thread limit was not found" >&2
  exit 1
}

rm -rf "$dir/build" "$dir/install"
cmake -S "$dir/source" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir/install" -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_GENERATE_PIC=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCUMENTATION=OFF \
  -Wno-dev >&2
cmake --build "$dir/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2
cmake --install "$dir/build" >&2
# The library's install rule lists its headers for two other generators
# only: all of them go beside the generated ones, in one folder.
cp "$dir/source/Source"/*.h "$dir/source/Source/igtlutil"/*.h "$dir/install/include/igtl/"
touch "$stamp"
