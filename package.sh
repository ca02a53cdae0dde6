#!/usr/bin/env bash
# Makes posestream's Debian packages for the release this machine runs, with
# dpkg-buildpackage and debian/ (installing what the build needs). Everything
# lands in build-pkg/: the binary package, its -dbgsym package, the source
# package and the .changes file. Everything but the package's path goes to
# standard error; the path is the last line of standard output:
#   sudo apt install "$(./package.sh | tail -n 1)"
# The number of build jobs follows CMAKE_BUILD_PARALLEL_LEVEL, else
# POSESTREAM_JOBS (the cap of tests/suites.sh, so that test.sh's package step
# keeps it too), else all cores; DEB_BUILD_OPTIONS is passed on (nocheck, for
# instance).
# ./package.sh windows makes posestream-VERSION-win64.zip instead
# (packaging/windows/package.sh).
#
# One version per release, so that apt tells the builds apart and an upgrade
# of the release upgrades the package: on Debian 12 and 13 the build gets a
# changelog entry of its own, VERSION~deb12u1 and VERSION~deb13u1 (as a
# backport would), which sorts below the plain VERSION of debian/changelog,
# the one built on Debian testing and unstable (and anywhere else).
#
# Two runs from the same sources give identical packages, wherever the tree
# is: dpkg-buildpackage takes SOURCE_DATE_EPOCH from the changelog's latest
# entry (unless it is set already), and Debian's default build flags map the
# build path out of the binary.
set -euo pipefail
cd "$(dirname "$0")"
# ./package.sh windows: the Windows package instead (packaging/windows).
if [ "${1:-}" = windows ]; then
  exec packaging/windows/package.sh
fi
[ $# -eq 0 ] || { echo "usage: $0 [windows]" >&2; exit 2; }
./install-deps.sh package >&2

name=$(dpkg-parsechangelog -S Source)
version=$(dpkg-parsechangelog -S Version)
# Debian's stable releases have a VERSION_ID; testing and unstable have none.
release_id=$( (. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}") || true)
codename=$( (. /etc/os-release && echo "${VERSION_CODENAME:-}") || true)
if [[ "$release_id" =~ ^[0-9]+$ ]] && [ -n "$codename" ]; then
  version="${version}~deb${release_id}u1"
fi
echo "package.sh: building $name $version" >&2

# dpkg-buildpackage writes its results beside the source tree: the tree is
# copied into build-pkg (without the build trees and git's data), so that
# they land in build-pkg and the release's changelog entry stays out of the
# project's own files. An earlier run's results go first.
rm -rf build-pkg
tree=build-pkg/$name-$version
mkdir -p "$tree"
tar -c --exclude='./build*' --exclude=./.git --exclude=./fuzz-corpus-work . | tar -x -C "$tree"
# The release's entry is dated one second after the entry it builds: the
# changelog's dates go forward, as Debian wants, and stay the same from one
# build to the next.
if [ "$version" != "$(dpkg-parsechangelog -S Version)" ]; then
  date=$(date -u -R -d "@$(($(dpkg-parsechangelog -S Timestamp) + 1))")
  {
    printf '%s (%s) %s; urgency=medium\n\n' "$name" "$version" "$codename"
    printf '  * Build for Debian %s "%s".\n\n' "$release_id" "$codename"
    printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -S Maintainer)" "$date"
    cat debian/changelog
  } >"$tree/debian/changelog"
fi

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-${POSESTREAM_JOBS:-$(nproc)}}
if [[ " ${DEB_BUILD_OPTIONS:-} " != *" parallel="* ]]; then
  export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$jobs"
fi
(cd "$tree" && dpkg-buildpackage -us -uc) >&2

deb=build-pkg/${name}_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  echo "package.sh: dpkg-buildpackage made no $deb; build-pkg holds: $(ls build-pkg)" >&2
  exit 1
fi
echo "$(pwd)/$deb"
