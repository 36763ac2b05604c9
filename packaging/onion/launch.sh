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
# Started in the background so that a signal to this script reaches it too.
./playnook >"$dir/playnook.log" 2>&1 &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT HUP
rc=0
wait "$pid" || rc=$?
while kill -0 "$pid" 2>/dev/null; do wait "$pid" || rc=$?; done
[ -z "$had_awake" ] && rm -f "$awake"
exit "$rc"
