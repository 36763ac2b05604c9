#!/usr/bin/env bash
# Walks every screen in the simulator with an already built tree and writes the screenshots
# to OUT, so that two builds' screens can be compared file by file (cmp).
# Usage: scripts/walk.sh BUILD_DIR OUT
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
rm -rf "${out:?}"/*
. scripts/lib/store.sh
trap stop_stores EXIT
pn=$build/src/playnook
store=$build/tools/store/playnook-store
"$store" demo "$out/store" >/dev/null
# A store that sends ROMs so slowly that a queue's shots show the same progress every time.
serve_store "$store" "$out/store" "$out/slow.log" --rom-rate 2000
slow_url=$store_url
serve_store "$store" "$out/store" "$out/store.log" --rom-rate 400000

# sim NAME SCRIPT [ARGS...]: one run with its own data and card.
sim() {
  local name=$1 script=$2
  shift 2
  mkdir -p "$out/$name"
  "$pn" --sim --data "$out/$name/data" --roms "$out/$name/roms" --boxart "$out/$name/roms/Imgs" \
    --shots "$out/shots" "$@" --script "$script" >/dev/null 2>"$out/$name/log" ||
    echo "walk: $name ended with $?" >&2
}
sim demo "$(tr '\n' ' ' <scripts/demo.script | sed 's/shot:01-loading//')" --server "$store_url"
sim search 'idle y shot:search-empty type:ni shot:search-ni down shot:search-results a idle shot:search-details' --server "$store_url"
sim queue 'idle x wait:200 y down x wait:300 shot:queue-toast down x wait:100 b wait:300 shot:queue-catalog start shot:queue-leave b b' --server "$slow_url"
sim offline 'idle x idle b b' --server "$store_url"
sim unreachable 'idle shot:error a wait:100 shot:error-retry' --server http://127.0.0.1:1
sim calibrate 'shot:calibrate a shot:calibrate-2 b shot:calibrate-3' --server "$store_url" --calibrate
sim updates 'idle x idle b b' --server "$store_url"
sed -i 's/"version": "[^"]*"/"version": "v0.9"/' "$out/updates/data/installed.json"
sim updates 'idle shot:updates r1 r1 r1 shot:updates-installed a shot:updates-details start shot:updates-all a idle shot:updates-done' --server "$store_url"
for s in 720x720 1280x720 480x640; do
  sim "size-$s" "idle shot:size-$s" --server "$store_url" --size "$s"
done
printf '{"server": "%s",\n "rotate": 0,\n}\n' "$store_url" >"$out/broken.json"
printf '{"server": "%s", "sever": "x"}\n' "$store_url" >"$out/typo.json"
for s in broken typo; do
  sim "$s" "idle shot:settings-$s" --config "$out/$s.json"
done
# The same store gone: the kept catalog, offline.
stop_stores
# The catalog's keeping time is shown: a fixed one keeps the shots comparable across runs.
sed -i '1s/"saved_at":[0-9]*/"saved_at":1799100000/' "$out/offline/data/cache/catalog"
sim offline 'idle shot:offline r1 r1 r1 shot:offline-installed a idle shot:offline-details b select wait:100 shot:offline-retry' --server "$store_url"
ls "$out/shots" | wc -l
