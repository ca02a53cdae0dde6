#!/usr/bin/env bash
# Installs the Debian packages of packages.txt that the given uses need
# (run, bench, package, check, fuzz, test, ci; "all" for every line) and
# that are not installed yet.
# Usage: ./install-deps.sh USE...   (as root, or with sudo available)
# The package lists are updated only when an install from them fails (on a
# fresh machine they are empty): a caller that has just updated them, as CI
# does, installs without a second update.
set -euo pipefail
cd "$(dirname "$0")"
[ $# -gt 0 ] || { echo "usage: $0 USE... (see packages.txt)" >&2; exit 2; }
wanted=()
for use in "$@"; do
  found=0
  while read -r package uses; do
    case "$package" in '' | '#'*) continue ;; esac
    if [ "$use" = all ] || [[ " $uses " == *" $use "* ]]; then
      wanted+=("$package")
      found=1
    fi
  done <packages.txt
  [ $found = 1 ] || { echo "install-deps.sh: no package in packages.txt is for '$use'" >&2; exit 2; }
done
missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y "${missing[@]}"; then
  echo "install-deps.sh: updating the package lists, then trying again" >&2
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
