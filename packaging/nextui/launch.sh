#!/bin/sh
# NextUI and MinUI start a pak's launch.sh from their Tools list. PlayNook keeps its settings,
# ledger and log in the pak's folder, so run it from there whatever the caller's directory.
dir=$(cd "$(dirname "$0")" && pwd) || exit 1
cd "$dir" || exit 1
# Runs PlayNook; what an update of PlayNook itself left is finished or undone first.
# shellcheck disable=SC1091  # beside it in the bundle
. ./selfupdate.sh
rc=0
pn_run "$dir/playnook.log" ./playnook --platform nextui || rc=$?
exit "$rc"
