#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest, then a short
# round of every fuzz target (scripts/fuzz.sh) and the handheld half (scripts/test-device.sh).
# Prints the time of each phase and the total at the end.
# PLAYNOOK_SANITIZE=thread or address builds and runs the host suite under that sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf build-logs
. scripts/lib/phase.sh
. scripts/lib/cache.sh
finish() {
  local rc=$?
  jobs -p | xargs -r kill 2>/dev/null || true
  echo "== phases"
  phase_table
  [ $rc -eq 0 ] || echo "== the test command FAILED (status $rc)" >&2
  exit $rc
}
trap finish EXIT
build=build
opts=(-DPLAYNOOK_WERROR=ON)
extra=(device fuzz)
case "${PLAYNOOK_SANITIZE:-}" in
  thread) build="build-tsan"; opts=(-DPLAYNOOK_TSAN=ON -DPLAYNOOK_BENCH=OFF); extra=() ;;
  address) build="build-asan"; opts=(-DPLAYNOOK_ASAN=ON -DPLAYNOOK_BENCH=OFF); extra=() ;;
esac
phase packages bash scripts/deps.sh "${extra[@]}"
phase format bash scripts/check-format.sh
host_build() {
  cmake -S . -B "$build" -G Ninja "${opts[@]}" "${ccache_opts[@]}" >/dev/null
  cmake --build "$build"
}
if [ -z "${PLAYNOOK_SANITIZE:-}" ]; then
  # The handheld libraries' configure scripts run mostly on one core: beside the host build.
  cross_deps() { bash scripts/cross-deps.sh armhf && bash scripts/cross-deps.sh arm64; }
  phase_bg "cross deps" cross_deps
fi
phase "host build" host_build
host_tests() { cd "$build" && ctest --output-on-failure -j2; }
phase "host tests" host_tests
[ -n "${PLAYNOOK_SANITIZE:-}" ] || phase "demo at each panel" bash scripts/demo-sizes.sh "$build"
if [ -z "${PLAYNOOK_SANITIZE:-}" ]; then
  phase "fuzz" bash scripts/fuzz.sh 30
  phase_wait "cross deps"
  bash scripts/test-device.sh
fi
