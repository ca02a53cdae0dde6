#!/usr/bin/env bash
# Builds the Debian package with ./package.sh and checks what a user of it
# gets: the exact file list (the program, its manual page, its documents and
# nothing from tests/ or bench/), the control fields with this release's
# version and the OpenIGTLink runtime that the build linked among the
# dependencies, a packaged program that runs, a manual page that renders
# without a warning and says what the program and the README say, no lintian
# error or warning on anything the build made (source, binary and debug
# symbols packages), and that two builds of the last commit from clones at
# different paths give the same bytes. Every check runs; the script fails if
# any of them failed. Needs root or sudo to install what is missing.
# The version is checked where it is written by hand: debian/changelog and the
# manual page's title line.
set -euo pipefail
cd "$(dirname "$0")/.."
./install-deps.sh check >&2

failures=0
fail() {
  echo "package_test: FAIL: $*" >&2
  failures=$((failures + 1))
}

deb=$(./package.sh | tail -n 1) || { echo "package_test: FAIL: ./package.sh failed" >&2; exit 1; }
[ -f "$deb" ] || { echo "package_test: FAIL: ./package.sh printed no package path ($deb)" >&2; exit 1; }
echo "package_test: checking $deb" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- File list: exactly these files, nothing else (a test program, a
# benchmark, a library or a header would show up here).
expected="./usr/bin/posestream
./usr/share/doc/posestream/README.md.gz
./usr/share/doc/posestream/changelog.gz
./usr/share/doc/posestream/copyright
./usr/share/man/man1/posestream.1.gz"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
if [ "$files" != "$expected" ]; then
  fail "file list differs (< expected, > in the package):
$(diff <(echo "$expected") <(echo "$files") | grep '^[<>]')"
fi
if grep -Eiq '(^|/)(tests?|bench|fuzz)(/|$)|_test|_bench|gtest|benchmark' <<<"$files"; then
  fail "files from tests/ or bench/ in the package:
$(grep -Ei '(^|/)(tests?|bench|fuzz)(/|$)|_test|_bench|gtest|benchmark' <<<"$files")"
fi
if ! grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/posestream$' <<<"$listing"; then
  fail "usr/bin/posestream is not an executable owned by root: $(grep 'usr/bin/posestream' <<<"$listing" || true)"
fi

dpkg-deb -x "$deb" "$work/root"

# --- Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
check_field() {  # name, extended regular expression the whole value must match
  local value
  value=$(field "$1")
  grep -Eqx -- "$2" <<<"$value" || fail "control field $1 is '$value', expected /$2/"
}
check_field Package 'posestream'
# The version of debian/changelog on Debian testing and unstable; on a stable
# release N, that version with ~debNu1, so that 12 < 13 < testing.
upstream=$(dpkg-parsechangelog -S Version)
release_id=$( (. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}") || true)
expected_version=$upstream
[[ "$release_id" =~ ^[0-9]+$ ]] && expected_version="${upstream}~deb${release_id}u1"
check_field Version "${expected_version//./\\.}"
[[ "$(basename "$deb")" == "posestream_${expected_version}_$(dpkg --print-architecture).deb" ]] \
  || fail "the package's file name $(basename "$deb") is not for version $expected_version"
check_field Architecture "$(dpkg --print-architecture)"
check_field Section 'science|net'
check_field Maintainer '[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>'
depends=$(field Depends)
# The runtime package of the library that this release's libopenigtlink-dev
# links (libopenigtlink1.11 on Debian 12 and 13, libopenigtlink3.0 on
# testing), never the development package.
runtime_file=$(readlink -f "$(dpkg -L libopenigtlink-dev | grep -m 1 '/libOpenIGTLink\.so$')")
runtime=$(dpkg -S "$runtime_file" | cut -d: -f1)
[[ "$runtime" =~ ^libopenigtlink(1\.11|3\.0)$ ]] \
  || fail "the library $runtime_file comes from '$runtime', not the runtime of a supported version"
grep -Eq "(^|, )${runtime//./\\.}( |,|$)" <<<"$depends" \
  || fail "Depends does not name the OpenIGTLink runtime package $runtime: '$depends'"
grep -q 'libopenigtlink-dev' <<<"$depends" && fail "Depends names the development package: '$depends'"
# The changelog's latest entry is for the version of the build.
version=$(field Version)
changelog=$work/root/usr/share/doc/posestream/changelog.gz
if [ -f "$changelog" ]; then
  top=$(zcat "$changelog" | sed -n 1p)
  [[ "$top" == "posestream ($version) "* ]] || fail "changelog's latest entry '$top' is not version $version"
fi
description=$(field Description)
[ "$(wc -l <<<"$description")" -ge 3 ] && [ -n "$(head -n 1 <<<"$description")" ] \
  || fail "Description needs a short line and a long description: '$description'"

# --- The packaged program: found on a PATH, it gives the usage text and 255.
status=0
PATH="$work/root/usr/bin:$PATH" posestream 2>"$work/usage" >"$work/usage.out" </dev/null || status=$?
[ "$status" -eq 255 ] || fail "posestream with no argument exited with $status, expected 255"
[ ! -s "$work/usage.out" ] || fail "posestream with no argument wrote to standard output"
[ "$(head -n 1 "$work/usage")" = "Invalid arguments!" ] \
  || fail "posestream with no argument: first line '$(head -n 1 "$work/usage")'"

# --- The manual page: it renders without a warning, has its sections, and
# repeats the program's usage text and the README's console lines exactly.
page=$work/root/usr/share/man/man1/posestream.1.gz
if [ ! -f "$page" ]; then
  fail "no manual page $page"
else
  zcat "$page" >"$work/posestream.1"
  warnings=$(groff -man -Tutf8 -ww -z "$work/posestream.1" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about the manual page:
  $warnings"
  # Wide lines and no hyphenation, so that every line of the source stays whole.
  rendered=$(groff -man -Tutf8 -rLL=250n -rHY=0 -P-cbou "$work/posestream.1" 2>/dev/null)
  # The body's indent is groff's own (7 columns up to 1.23, 5 in 1.24): taken
  # from the line after the first heading, then removed from every line.
  indent=$(awk 'seen { match($0, /^ */); print RLENGTH; exit } $0 == "NAME" { seen = 1 }' <<<"$rendered")
  [[ "$indent" =~ ^[1-9][0-9]*$ ]] || fail "no indented body after the manual page's NAME heading"
  text=$(sed "s/^ \{${indent:-0}\}//" <<<"$rendered")
  th=$(grep '^\.TH ' "$work/posestream.1")
  [[ "$th" == *"\"posestream $upstream\""* ]] || fail "manual page's title line '$th' is not for version $upstream"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT 'EXIT STATUS' EXAMPLES NOTES 'SEE ALSO'; do
    grep -qx "$section" <<<"$text" || fail "manual page has no section $section"
  done
  usage=$(cat "$work/usage")
  [[ "$text" == *"$usage"* ]] || fail "manual page does not show the usage text as the program prints it:
  $usage"
  # The standard-error lines of the README's table under "What it prints", one
  # per code span, each a line of its own in the page (trailing blanks aside).
  readme_lines=$(awk '/^Standard error carries everything else/ {on = 1; next}
                      on && /^## / {exit}
                      on && /^\| `/ {split($0, cell, "|"); print cell[2]}' README.md \
    | grep -o '`[^`]*`' | tr -d '`' | sed 's/ *$//')
  [ "$(wc -l <<<"$readme_lines")" -ge 20 ] || fail "found only a few console lines in the README's table"
  trimmed=$(sed 's/ *$//' <<<"$text")
  while IFS= read -r line; do
    grep -Fqx -- "$line" <<<"$trimmed" || fail "manual page lacks the README's line '$line'"
  done <<<"$readme_lines"
  # The README's sample of standard output, whole.
  sample=$(awk '/^Standard output carries only/ {on = 1; next}
                on && /^    / {print substr($0, 5); seen = 1; next}
                on && seen {exit}' README.md)
  [ -n "$sample" ] && [[ "$text" == *"$sample"* ]] || fail "manual page lacks the README's sample of standard output:
  $sample"
fi

# --- lintian, on the .changes (so on every package of the build), with the
# info, pedantic and experimental tags: no error and no warning (the other
# tags are listed, not failed).
changes=${deb%.deb}.changes
if [ ! -f "$changes" ]; then
  fail "no $changes beside the package"
elif ! lintian_output=$(lintian -EvIL +pedantic --fail-on error,warning "$changes" 2>"$work/lintian.err"); then
  fail "lintian reports errors or warnings:
$lintian_output
$(grep -v 'running with root privileges' "$work/lintian.err")"
else
  echo "package_test: lintian -EvIL +pedantic $(basename "$changes"): no error, no warning" >&2
fi
[ -z "${lintian_output:-}" ] || echo "$lintian_output" >&2

# --- Reproducible: the last commit, cloned to two paths of different lengths
# and built one after the other with SOURCE_DATE_EPOCH unset, gives the same
# bytes. The second build leaves the tests out (DEB_BUILD_OPTIONS=nocheck),
# which must not change the package either.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  git clone -q . "$work/one"
  git clone -q . "$work/another/clone"
  sums=()
  for clone in "$work/one" "$work/another/clone"; do
    options=${DEB_BUILD_OPTIONS:-}
    [ "$clone" = "$work/one" ] || options="${options:+$options }nocheck"
    if built=$(env -u SOURCE_DATE_EPOCH DEB_BUILD_OPTIONS="$options" "$clone/package.sh" \
        2>"$work/package.log" | tail -n 1) \
        && [ -f "$built" ]; then
      # The program's package, then its debug symbols beside it.
      sums+=("$(cat "$built" "${built/posestream_/posestream-dbgsym_}" | sha256sum | cut -d' ' -f1)")
    else
      fail "./package.sh in the clone $clone failed: $(tail -n 5 "$work/package.log")"
    fi
  done
  if [ ${#sums[@]} -eq 2 ]; then
    if [ "${sums[0]}" = "${sums[1]}" ]; then
      echo "package_test: two clones built the same packages: sha256 $(sha256sum <"$built" | cut -d' ' -f1)" \
        "$(basename "$built"), the same -dbgsym package" >&2
    else
      fail "two clones built different packages (sha256 of the package and its -dbgsym: ${sums[0]} and ${sums[1]}):
$(diff <(dpkg-deb -c "$work"/one/build-pkg/posestream_*.deb) \
       <(dpkg-deb -c "$work"/another/clone/build-pkg/posestream_*.deb) | head -n 20)"
    fi
  fi
else
  fail "not a git clone: the reproducibility check needs the last commit"
fi

if [ "$failures" -ne 0 ]; then
  echo "package_test: $failures check(s) failed" >&2
  exit 1
fi
echo "package_test: all checks passed" >&2
