#!/bin/sh
# HELP: Browse, install, update and delete homebrew Game Boy Advance games from a PlayNook store. Set the store's address in playnook.json in this folder.
# ICON: playnook

# Some devices run a 64-bit kernel without 32-bit support: pick the executable that fits.
dir=$(cd "$(dirname "$0")" && pwd) || exit 1
case "$(uname -m)" in
  aarch64 | arm64) bin=playnook-arm64 ;;
  *) bin=playnook-armhf ;;
esac
cd "$dir" || exit 1
exec "./$bin" >"$dir/playnook.log" 2>&1
