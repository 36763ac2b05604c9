#!/bin/sh
# Onion starts this from its Apps menu. PlayNook keeps its settings, ledger and log in its own
# folder, so run it from there whatever the caller's working directory.
dir=$(cd "$(dirname "$0")" && pwd) || exit 1
cd "$dir" || exit 1
# While it downloads, PlayNook keeps the device awake with this file; whatever ends it (even a
# SIGKILL), the file does not outlive it unless it was there before.
awake="${PLAYNOOK_FIRMWARE_ROOT:-}/tmp/stay_awake"
had_awake=
[ -e "$awake" ] && had_awake=1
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
    ./playnook >"$dir/playnook.log" 2>&1 &
  else
    ./playnook >>"$dir/playnook.log" 2>&1 &
  fi
  pid=$!
  rc=0
  wait "$pid" || rc=$?
  while kill -0 "$pid" 2>/dev/null; do wait "$pid" || rc=$?; done
  runs=$((runs + 1))
  # An update, then at most a way back: nothing loops.
  if ! pn_after_run "$rc" || [ "$runs" -ge 3 ]; then break; fi
done
[ -z "$had_awake" ] && rm -f "$awake"
exit "$rc"
