#!/bin/sh
# Onion starts this from its Apps menu. PlayNook keeps its settings, ledger and log in its own
# folder, so run it from there whatever the caller's working directory.
dir=$(cd "$(dirname "$0")" && pwd) || exit 1
cd "$dir" || exit 1
exec ./playnook >"$dir/playnook.log" 2>&1
