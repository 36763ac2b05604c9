#!/usr/bin/env bash
# Cross-builds the handheld executables (static) for one architecture.
# Usage: scripts/cross-build.sh armhf|arm64 [TARGET...]   -> build-cross/ARCH/build
# armhf also builds the test suite, which runs under qemu-arm-static; PLAYNOOK_CROSS_BENCH=ON the
# benchmark programs too.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$1
shift
bash scripts/cross-deps.sh "$arch"
. scripts/lib/cache.sh
tests=OFF
[ "$arch" = armhf ] && tests=ON
cmake -S . -B "build-cross/$arch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/cross-$arch.cmake" -DPLAYNOOK_BENCH="${PLAYNOOK_CROSS_BENCH:-OFF}" \
  -DPLAYNOOK_TESTS=$tests "${ccache_opts[@]}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "build-cross/$arch/build" --target "$@"
else
  cmake --build "build-cross/$arch/build"
fi
