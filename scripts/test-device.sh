#!/usr/bin/env bash
# The handheld half of the test suite: builds the release, runs the whole suite as 32-bit ARM
# under user-mode emulation, holds the armhf simulator's screens against the host build's,
# checks the firmware bundles, and boots the emulated boards and the firmwares' boards
# (scripts/board-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
alone=${PHASE_START:-yes}
. scripts/lib/phase.sh
. scripts/lib/store.sh
phase "device packages" bash scripts/deps.sh device
phase "cross deps armhf" bash scripts/cross-deps.sh armhf
phase "cross deps arm64" bash scripts/cross-deps.sh arm64
phase "armhf build" bash scripts/cross-build.sh armhf
phase "arm64 build" bash scripts/cross-build.sh arm64 playnook
phase "release" bash scripts/release.sh
cmake --build build --target playnook playnook-store shotdiff >/dev/null

armhf_suite() {
  local host_tests arm_tests
  host_tests=$(cd build && ctest -N | sed -n 's/^Total Tests: //p')
  arm_tests=$(cd build-cross/armhf/build && ctest -N | sed -n 's/^Total Tests: //p')
  if [ "$host_tests" != "$arm_tests" ]; then
    echo "armhf has $arm_tests tests, the host $host_tests" >&2
    return 1
  fi
  (cd build-cross/armhf/build && ctest --output-on-failure -j2)
}
phase "armhf suite" armhf_suite

demo_screens() {
  local out=build-cross/shots store url run f shots=0
  rm -rf "$out"
  mkdir -p "$out"
  build/tools/store/playnook-store demo "$out/store" >/dev/null
  serve_store build/tools/store/playnook-store "$out/store" "$out/store.log"
  url=$store_url
  for run in host armhf; do
    cmd=(build/src/playnook)
    [ $run = armhf ] && cmd=(qemu-arm-static dist/playnook-armhf)
    "${cmd[@]}" --sim --server "$url" --data "$out/$run/data" --roms "$out/$run/roms" \
      --boxart "$out/$run/boxart" --shots "$out/$run/shots" --script-file scripts/demo.script \
      >"$out/$run.log" 2>&1 || { cat "$out/$run.log"; stop_stores; return 1; }
  done
  stop_stores
  for f in "$out"/host/shots/*.png; do
    # FreeType rounds glyph-edge coverage differently on 32-bit ARM: at most 1/255 apart. The
    # loading screen's lit dot follows the clock: its three dots are left out.
    mask=()
    case "$f" in *loading*) mask=(--mask "286,290,354,310") ;; esac
    build/tools/shotdiff/shotdiff --tolerance 1 "${mask[@]}" "$out/armhf/shots/${f##*/}" "$f" || return 1
    shots=$((shots + 1))
  done
  [ "$shots" -ge 10 ] || { echo "only $shots demo screens" >&2; return 1; }
}
phase "demo screens" demo_screens
phase "bundles" bash scripts/check-bundles.sh
phase "boards" bash scripts/board-test.sh virt vexpress virt-1280x720 virt-720x720
phase "firmware boards" bash scripts/board-test.sh knulli nextui spruce
phase "power cuts" bash scripts/powercut.sh 4
echo "device tests passed"
if [ "$alone" = yes ]; then
  echo "== phases"
  phase_table
fi
