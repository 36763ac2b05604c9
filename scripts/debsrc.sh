#!/usr/bin/env bash
# Fetches Debian source packages into a folder once (their .dsc, .orig and .debian archives),
# adding the deb-src lines apt needs when the machine has none.
# Usage: scripts/debsrc.sh DIR PACKAGE...
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
missing=()
for p in "$@"; do ls "$dir/${p}"_*.dsc >/dev/null 2>&1 || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >/etc/apt/sources.list.d/debian-src.sources
  apt-get update -qq
fi
(
  cd "$dir"
  apt-get source --download-only "${missing[@]}" 2>&1 |
    grep -v '^W: Download is performed unsandboxed' || true
)
for p in "${missing[@]}"; do
  ls "$dir/${p}"_*.dsc >/dev/null 2>&1 || { echo "debsrc: no source package $p" >&2; exit 1; }
done
