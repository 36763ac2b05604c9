#!/bin/sh
# Knulli and the other EmulationStation firmwares list the scripts in roms/ports as games; this
# one starts PlayNook from its folder beside it, which keeps its settings, ledger and log.
dir=$(cd "$(dirname "$0")/PlayNook" && pwd) || exit 1
# Their devices run 32-bit and 64-bit kernels, some without 32-bit support: pick the one that fits.
case "$(uname -m)" in
  aarch64 | arm64) bin=playnook-arm64 ;;
  *) bin=playnook-armhf ;;
esac
cd "$dir" || exit 1
# Runs PlayNook; what an update of PlayNook itself left is finished or undone first.
# shellcheck disable=SC1091  # beside it in the bundle
. ./selfupdate.sh
rc=0
pn_run "$dir/playnook.log" "./$bin" --platform knulli || rc=$?
exit "$rc"
