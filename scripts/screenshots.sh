#!/usr/bin/env bash
# Regenerates the README's screenshots from the demo command's walk (scripts/demo.sh).
# Usage: scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/demo.sh
mkdir -p docs/screenshots
for s in 02-catalog:catalog 07-details:details 09-download:download 10-done:done; do
  cp "demo-out/shots/${s%%:*}.png" "docs/screenshots/${s#*:}.png"
done
# A download sent to the background, from a store that sends ROMs slowly.
out=demo-out/background
rm -rf "$out"
mkdir -p "$out"
build/tools/store/playnook-store serve demo-out/store --port 0 --rom-rate 60000 >"$out/store.url" \
  2>/dev/null &
store=$!
trap 'kill $store 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q http "$out/store.url" && break; sleep 0.1; done
build/src/playnook --sim --server "$(grep -o 'http://[^ ]*' "$out/store.url")" --data "$out/data" \
  --roms "$out/roms" --boxart "$out/roms/Imgs" --shots "$out" \
  --script 'idle down down x wait:2500 y down wait:300 shot:background' >/dev/null 2>"$out/log"
cp "$out/background.png" docs/screenshots/background.png
ls -l docs/screenshots
