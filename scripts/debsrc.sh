#!/usr/bin/env bash
# Fetches Debian source packages into a folder once (their .dsc, .orig and .debian archives),
# adding the deb-src lines apt needs when the machine has none. A package may be named with its
# version (curl=7.88.1-10+deb12u15). "debsrc.sh --version PACKAGE" prints the version apt would
# fetch.
# Usage: scripts/debsrc.sh DIR PACKAGE[=VERSION]...  |  scripts/debsrc.sh --version PACKAGE
set -euo pipefail
sources() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/debian-src.sources
    apt-get update -qq
  fi
}
if [ "$1" = --version ]; then
  sources
  v=$(apt-cache showsrc "$2" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1)
  if [ -z "$v" ]; then apt-get update -qq; v=$(apt-cache showsrc "$2" | sed -n 's/^Version: //p' | sort -V | tail -n 1); fi
  [ -n "$v" ] || { echo "debsrc: no source package $2" >&2; exit 1; }
  echo "$v"
  exit 0
fi
dir=$1
shift
mkdir -p "$dir"
dsc() {  # the .dsc a PACKAGE[=VERSION] leaves (any version when none is named)
  local name=${1%%=*} v=${1#*=}
  if [ "$v" = "$1" ]; then ls "$dir/${name}"_*.dsc 2>/dev/null; else ls "$dir/${name}_${v#*:}.dsc" 2>/dev/null; fi
}
missing=()
for p in "$@"; do dsc "$p" >/dev/null || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0
sources
(
  cd "$dir"
  apt-get source --download-only "${missing[@]}" 2>&1 |
    grep -v '^W: Download is performed unsandboxed' || true
)
for p in "${missing[@]}"; do
  dsc "$p" >/dev/null || { echo "debsrc: no source package $p" >&2; exit 1; }
done
