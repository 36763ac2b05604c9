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
# While it downloads, PlayNook sets muOS's idle inhibit; whatever ends it (even a SIGKILL), the
# value it found is put back.
inhibit="${PLAYNOOK_FIRMWARE_ROOT:-}/run/muos/system/idle_inhibit"
had_inhibit=
if [ -f "$inhibit" ]; then
  before=$(cat "$inhibit")
  had_inhibit=1
fi
# Started in the background so that a signal to this script reaches it too.
"./$bin" >"$dir/playnook.log" 2>&1 &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT HUP
rc=0
wait "$pid" || rc=$?
while kill -0 "$pid" 2>/dev/null; do wait "$pid" || rc=$?; done
[ -n "$had_inhibit" ] && [ -f "$inhibit" ] && printf '%s\n' "$before" >"$inhibit"
exit "$rc"
