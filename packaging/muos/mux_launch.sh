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
fw="${PLAYNOOK_FIRMWARE_ROOT:-}"
# muOS's conventions for applications, each only where this firmware version has it: its helper
# functions, the process its sleep and suspend act on, and the menu to return to afterwards.
foreground="$fw/run/muos/system/foreground_process"
had_foreground=
if [ -d "$fw/opt/muos" ]; then
  # shellcheck disable=SC1091  # the firmware's own file
  [ -f "$fw/opt/muos/script/var/func.sh" ] && . "$fw/opt/muos/script/var/func.sh"
  if [ -f "$foreground" ]; then
    was_foreground=$(cat "$foreground")
    had_foreground=1
  fi
  if command -v SET_VAR >/dev/null 2>&1; then
    SET_VAR "system" "foreground_process" "$bin"
  elif [ -n "$had_foreground" ]; then
    printf '%s\n' "$bin" >"$foreground"
  fi
  [ -d "$fw/tmp" ] && echo app >"$fw/tmp/act_go"
fi
# While it downloads, PlayNook sets muOS's idle inhibit; whatever ends it (even a SIGKILL), the
# value it found is put back.
inhibit="${PLAYNOOK_FIRMWARE_ROOT:-}/run/muos/system/idle_inhibit"
had_inhibit=
if [ -f "$inhibit" ]; then
  before=$(cat "$inhibit")
  had_inhibit=1
fi
# Runs PlayNook; what an update of PlayNook itself left is finished or undone first.
# shellcheck disable=SC1091  # beside it in the bundle
. ./selfupdate.sh
rc=0
pn_run "$dir/playnook.log" "./$bin" || rc=$?
[ -n "$had_inhibit" ] && [ -f "$inhibit" ] && printf '%s\n' "$before" >"$inhibit"
[ -n "$had_foreground" ] && [ -f "$foreground" ] && printf '%s\n' "$was_foreground" >"$foreground"
exit "$rc"
