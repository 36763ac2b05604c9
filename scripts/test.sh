#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest, then a short
# round of every fuzz target (scripts/fuzz.sh) and the handheld half (scripts/test-device.sh).
# PLAYNOOK_SANITIZE=thread or address builds and runs the host suite under that sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build
opts=(-DPLAYNOOK_WERROR=ON)
case "${PLAYNOOK_SANITIZE:-}" in
  thread) build="build-tsan"; opts=(-DPLAYNOOK_TSAN=ON -DPLAYNOOK_BENCH=OFF) ;;
  address) build="build-asan"; opts=(-DPLAYNOOK_ASAN=ON -DPLAYNOOK_BENCH=OFF) ;;
esac
bash scripts/check-format.sh
cmake -S . -B "$build" -G Ninja "${opts[@]}" >/dev/null
cmake --build "$build"
(cd "$build" && ctest --output-on-failure -j2)
if [ -z "${PLAYNOOK_SANITIZE:-}" ]; then
  bash scripts/fuzz.sh 30
  bash scripts/test-device.sh
fi
