#!/usr/bin/env bash
# Builds PlayNook, serves the bundled demo store on 127.0.0.1 and walks the
# interface in the simulator, writing screenshots to demo-out/shots.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
. scripts/lib/cache.sh
. scripts/lib/store.sh
cmake -S . -B build -G Ninja "${ccache_opts[@]}" >/dev/null
cmake --build build --target playnook playnook-store
out=demo-out
rm -rf "$out"
mkdir -p "$out"
build/tools/store/playnook-store demo "$out/store"
trap stop_stores EXIT
serve_store build/tools/store/playnook-store "$out/store" "$out/store.log"
build/src/playnook --sim --server "$store_url" --data "$out/data" --roms "$out/sdcard/Roms/GBA" \
  --boxart "$out/sdcard/Roms/GBA/Imgs" --shots "$out/shots" --script-file scripts/demo.script
echo "screenshots are in $(pwd)/$out/shots"
