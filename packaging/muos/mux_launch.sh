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
# What an update of PlayNook itself left: a swap cut short is undone, a new version is tried.
# shellcheck disable=SC1091  # beside it in the bundle
. ./selfupdate.sh
pn_settle
pid=
trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null' TERM INT HUP
runs=0
while :; do
  pn_before_run
  # Started in the background so that a signal to this script reaches it too; a start after an
  # update adds to the log.
  if [ "$runs" -eq 0 ]; then
    "./$bin" >"$dir/playnook.log" 2>&1 &
  else
    "./$bin" >>"$dir/playnook.log" 2>&1 &
  fi
  pid=$!
  rc=0
  wait "$pid" || rc=$?
  while kill -0 "$pid" 2>/dev/null; do wait "$pid" || rc=$?; done
  runs=$((runs + 1))
  # An update, then at most a way back: nothing loops.
  if ! pn_after_run "$rc" || [ "$runs" -ge 3 ]; then break; fi
done
[ -n "$had_inhibit" ] && [ -f "$inhibit" ] && printf '%s\n' "$before" >"$inhibit"
[ -n "$had_foreground" ] && [ -f "$foreground" ] && printf '%s\n' "$was_foreground" >"$foreground"
exit "$rc"
