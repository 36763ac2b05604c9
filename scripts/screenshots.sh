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
. scripts/lib/store.sh
trap stop_stores EXIT
serve_store build/tools/store/playnook-store demo-out/store "$out/store.log" --rom-rate 60000
build/src/playnook --sim --server "$store_url" --data "$out/data" \
  --roms "$out/roms" --boxart "$out/roms/Imgs" --shots "$out" \
  --script 'idle down down x wait:2500 y down wait:300 shot:background' >/dev/null 2>"$out/log"
cp "$out/background.png" docs/screenshots/background.png
# A download whose connection closes every 128 KiB: the retry line, then where it resumed.
stop_stores
serve_store build/tools/store/playnook-store demo-out/store "$out/drop.log" --rom-rate 60000 \
  --rom-drop 131072
build/src/playnook --sim --server "$store_url" --data "$out/drop-data" \
  --roms "$out/drop-roms" --boxart "$out/drop-roms/Imgs" --shots "$out" \
  --script 'idle down down x wait:2700 shot:retry wait:1500 shot:resuming' >/dev/null 2>"$out/drop-log"
cp "$out/retry.png" "$out/resuming.png" docs/screenshots/
# Settings that say what is wrong: a file that does not parse, and an unknown setting's toast.
printf '{"server": "%s",\n "rotate": 0,\n}\n' "$store_url" >"$out/broken.json"
printf '{"server": "%s", "sever": "x"}\n' "$store_url" >"$out/typo.json"
for s in broken:settings-error typo:settings-typo; do
  build/src/playnook --sim --config "$out/${s%%:*}.json" --data "$out/${s%%:*}-data" \
    --roms "$out/${s%%:*}-roms" --boxart "$out/${s%%:*}-roms/Imgs" --shots "$out" \
    --script "idle shot:${s#*:}" >/dev/null 2>"$out/${s%%:*}-log"
  cp "$out/${s#*:}.png" docs/screenshots/
done
# The catalog, details and download screens on the other panels, each laid out at its size.
stop_stores
bash scripts/demo-sizes.sh build demo-out/sizes
for size in 720x480 720x720 1024x768 1280x720; do
  for s in 02-catalog:catalog 07-details:details 09-download:download; do
    cp "demo-out/sizes/$size/shots/${s%%:*}.png" "docs/screenshots/${s#*:}-$size.png"
  done
done
ls -l docs/screenshots
