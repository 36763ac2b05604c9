#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 16 (ASan and UBSan) and runs each for SECONDS
# (default 600) on a seed corpus generated here; two at a time. A finding stops with status 1 and
# leaves its input in build-fuzz/findings/. An input that only timed out is run again alone: on a
# busy machine a unit can pass the time limit without being slow.
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
bash scripts/deps.sh fuzz
. scripts/lib/cache.sh
out=build-fuzz
CC=clang-16 CXX=clang++-16 cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLAYNOOK_FUZZ=ON -DPLAYNOOK_TESTS=OFF -DPLAYNOOK_BENCH=OFF "${ccache_opts[@]}" >/dev/null
all=(catalog snapshot ledger keymap config script events picture text roots signature app)
cmake --build "$out" --target "${all[@]/%/_fuzz}" playnook-store
targets=("${all[@]}")
if [ $# -gt 1 ]; then targets=("${@:2}"); fi

# Seeds: the demo store, the bundles' settings, the demo script, and a few hand-made inputs.
corpus=$out/corpus
rm -rf "$corpus" "$out/store"
for t in "${all[@]}"; do mkdir -p "$corpus/$t"; done
"$out/tools/store/playnook-store" demo "$out/store" >/dev/null
cp "$out/store/catalog.json" "$corpus/catalog/demo.json"
rm -f "$out/fuzz.key" "$out/fuzz.key.pub"
"$out/tools/store/playnook-store" keygen "$out/fuzz.key" >/dev/null
"$out/tools/store/playnook-store" sign "$out/store" --key "$out/fuzz.key" >/dev/null
cp "$out/store/catalog.json.minisig" "$corpus/signature/demo.minisig"
mkdir -p "$out/store/app/0.2.0/linux-arm"
printf 'x' >"$out/store/app/0.2.0/linux-arm/playnook"
printf 'Faster.\n' >"$out/store/app/0.2.0/changelog.txt"
"$out/tools/store/playnook-store" index "$out/store" >/dev/null
cp "$out/store/app.json" "$corpus/app/app.json"
echo '{"store": "S", "games": [{"slug": "a", "title": "A", "release": {"version": "1", "created_at": "2026-01-02T03:04:05Z"}}]}' >"$corpus/catalog/small.json"
{ printf 'J'; cat "$corpus/catalog/demo.json"; } >"$corpus/snapshot/demo.json"
{ printf 'J'; cat "$corpus/catalog/small.json"; } >"$corpus/snapshot/small.json"
# Edits to the built-in snapshot: one in its header left unsealed, two in its records sealed.
printf 'E\024\0\0\0\020' >"$corpus/snapshot/edit-header"
printf 'E\170\0\0\0\001\220\0\0\0\004' >"$corpus/snapshot/edit-records"
cp "$out/store/media/"* "$corpus/picture/"
printf '%s\n' '{"g": {"version": "1.0", "sha256": "ab", "filename": "G.gba", "installed_at": "2026-10-14T10:00:00.12Z"}}' >"$corpus/ledger/one.json"
printf '%s\n' '{"g": {"version": "2", "filename": "N.gba", "installed_at": "2026-10-14T10:00:00Z", "pending_part": "N.gba.part", "previous": {"version": "1", "filename": "O.gba"}}}' >"$corpus/ledger/pending.json"
printf '%s\n' '{"up": 103, "down": {"type": "abs", "code": 1, "sign": 1, "max": 255}, "a": 30}' >"$corpus/keymap/k.json"
cp packaging/onion/playnook.json "$corpus/config/onion.json"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null \
  -subj "/CN=Fuzz CA" -days 30 -out "$corpus/roots/ca.pem" 2>/dev/null
awk '{ print } /END CERT/ && ++n == 3 { exit }' /etc/ssl/certs/ca-certificates.crt >"$corpus/roots/system.pem"
printf '%s\n' '{"server": "http://127.0.0.1:8080", "rotate": -90, "keymap": {"a": 57}}' >"$corpus/config/full.json"
cp scripts/demo.script "$corpus/script/demo.script"
printf 'press:a wait:300 idle shot:x start+select assert-screen:catalog\n' >"$corpus/script/steps"
# Two key records and one axis record of 24 bytes each (a 64-bit input_event).
printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\71\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\1\0\377\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\71\0\0\0\0\0' >"$corpus/events/keys"
printf 'Lantern Maze \xc2\xb7 v1.5\nA very long title that needs to wrap across lines, twice\n\xe2\x80\xa6 caf\xc3\xa9 \xf0\x9f\x8e\xae\n' >"$corpus/text/titles"

mkdir -p "$out/findings"
run() {
  local t=$1
  mkdir -p "$out/findings/$t"
  "$out/fuzz/${t}_fuzz" "$corpus/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=1048576 -artifact_prefix="$out/findings/$t/" -print_final_stats=1 >"$out/$t.log" 2>&1
}
status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for t in "${targets[@]:i:2}"; do run "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
done
for t in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log")
  rm -f "$out/findings/$t"/slow-unit-*  # reported in the log, not faults
  for f in "$out/findings/$t"/timeout-*; do
    [ -e "$f" ] || continue
    if "$out/fuzz/${t}_fuzz" -runs=1 -timeout=10 "$f" >/dev/null 2>&1; then
      echo "fuzz $t: ${f##*/} timed out under load but runs in time alone; not a finding"
      mv "$f" "$out/findings/$t/../${t}-load-${f##*/}"
    fi
  done
  if ls "$out/findings/$t"/* >/dev/null 2>&1; then
    echo "fuzz $t: FINDING after ${runs:-?} executions (build-fuzz/findings/$t, log $out/$t.log)"
    status=1
  else
    echo "fuzz $t: ${runs:-?} executions in ${seconds}s, no finding"
  fi
done
exit $status
