#!/usr/bin/env bash
# The demo walk (scripts/demo.script) on each other panel the handhelds come with, every step's
# assertions checked: BUILD [OUT]. Screenshots go to OUT/WxH.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/demo-sizes}
. scripts/lib/store.sh
rm -rf "$out"
mkdir -p "$out"
"$build/tools/store/playnook-store" demo "$out/store" >/dev/null
trap stop_stores EXIT
serve_store "$build/tools/store/playnook-store" "$out/store" "$out/store.log"
for s in 720x480 720x720 1024x768 1280x720; do
  d="$out/$s"
  "$build/src/playnook" --sim --size "$s" --server "$store_url" --data "$d/data" \
    --roms "$d/sdcard/Roms/GBA" --boxart "$d/sdcard/Roms/GBA/Imgs" --shots "$d/shots" \
    --script-file scripts/demo.script >"$d.log" 2>&1 || { echo "demo at $s failed:"; tail -5 "$d.log"; exit 1; }
  echo "demo at $s: $(tail -1 "$d.log")"
done
