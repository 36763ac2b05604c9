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
# Runs PlayNook; what an update of PlayNook itself left is finished or undone first.
# shellcheck disable=SC1091  # beside it in the bundle
. ./selfupdate.sh
rc=0
pn_run "$dir/playnook.log" ./playnook || rc=$?
[ -z "$had_awake" ] && rm -f "$awake"
exit "$rc"
