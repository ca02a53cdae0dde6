#!/usr/bin/env bash
# Makes posestream's Windows package, posestream-VERSION-win64.zip: the
# program cross-built in Release with MinGW-w64 (build-windows/release),
# linked statically so that it needs no DLL beyond Windows' own, with the
# licence and a short text on how to run it. The OpenIGTLink library is
# built first from Debian's own source (build-openigtlink.sh). Everything
# but the package's path goes to standard error; the path is the last line
# of standard output. Run by ./package.sh windows.
set -euo pipefail
cd "$(dirname "$0")/../.."
./install-deps.sh windows >&2

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  else
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' debian/changelog | head -n 1)" +%s)
  fi
fi
export SOURCE_DATE_EPOCH

packaging/windows/build-openigtlink.sh build-windows/openigtlink >&2
build=build-windows/release
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/packaging/windows/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DPOSESTREAM_BUILD_TESTS=OFF -DPOSESTREAM_BUILD_BENCH=OFF \
  -DPOSESTREAM_BUILD_FUZZ=OFF \
  -DOpenIGTLink_DIR="$PWD/build-windows/openigtlink/install/lib/igtl/cmake/igtl-3.0" >&2
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target posestream >&2

version=$(sed -n 's/^project(posestream VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=posestream-${version}-win64
stage=$build/$name
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/posestream.exe" "$build/app/posestream.exe"
# Nothing but Windows' own DLLs: no MinGW runtime (libstdc++, libgcc,
# winpthread) beside the program.
dlls=$(x86_64-w64-mingw32-objdump -p "$stage/posestream.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ws2_32.dll | wsock32.dll | user32.dll | advapi32.dll | \
      api-ms-win-*.dll) ;;
    *)
      echo "package.sh windows: posestream.exe needs $dll, which Windows does not have" >&2
      exit 1
      ;;
  esac
done
# The texts with Windows' line ends.
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
mtime=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')
(cd "$build" && cmake -E tar cf "$name.zip" --format=zip --mtime="$mtime" "$name") >&2
echo "$(pwd)/$build/$name.zip"
