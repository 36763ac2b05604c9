#!/usr/bin/env bash
# Checks dist/ as scripts/release.sh leaves it: static executables of the right kind and size,
# each firmware's bundle: its layout, its launch script, and that packing again gives the same
# bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^set(PLAYNOOK_VERSION "\([^"]*\)".*/\1/p' src/CMakeLists.txt)
onion=dist/PlayNook-onion-$version.zip
muos=dist/PlayNook-muos-$version.muxapp
knulli=dist/PlayNook-knulli-$version.zip
nextui=dist/PlayNook-nextui-$version.zip
spruce=dist/PlayNook-spruce-$version.zip
fail() { echo "check-bundles: $*" >&2; exit 1; }

for f in playnook-armhf:"ELF 32-bit LSB executable, ARM" playnook-store-armhf:"ELF 32-bit LSB executable, ARM" \
  playnook-arm64:"ELF 64-bit LSB executable, ARM aarch64"; do
  bin=dist/${f%%:*}
  desc=$(file -b "$bin")
  case "$desc" in "${f#*:}"*"statically linked"*"stripped"*) ;; *) fail "$bin: $desc" ;; esac
  case "$desc" in *"not stripped"*) fail "$bin is not stripped" ;; esac
  size=$(stat -c %s "$bin")
  # A guard against linking something large by mistake; arm64's segments are aligned to 64 KiB.
  [ "$size" -le $((9 << 20)) ] || fail "$bin is $size bytes, more than 9 MiB"
  echo "$bin: $size bytes, static, stripped"
done
qemu-arm-static dist/playnook-armhf --version | grep -q "^playnook $version" || fail "armhf --version"
qemu-aarch64-static dist/playnook-arm64 --version | grep -q "^playnook $version" || fail "arm64 --version"

listing() { unzip -Z1 "$1" | LC_ALL=C sort | tr '\n' ' '; }
want_onion="App/ App/PlayNook/ App/PlayNook/config.json App/PlayNook/icon.png App/PlayNook/launch.sh App/PlayNook/playnook App/PlayNook/playnook.json App/PlayNook/selfupdate.sh App/PlayNook/wqy-microhei.copyright App/PlayNook/wqy-microhei.ttc "
want_muos="PlayNook/ PlayNook/glyph/ PlayNook/glyph/playnook.png PlayNook/mux_launch.sh PlayNook/playnook-arm64 PlayNook/playnook-armhf PlayNook/playnook.json PlayNook/selfupdate.sh PlayNook/wqy-microhei.copyright PlayNook/wqy-microhei.ttc "
[ "$(listing "$onion")" = "$want_onion" ] || fail "$onion holds: $(listing "$onion")"
[ "$(listing "$muos")" = "$want_muos" ] || fail "$muos holds: $(listing "$muos")"
declare -A want
want[knulli]="roms/ roms/ports/ roms/ports/PlayNook.sh roms/ports/PlayNook/ roms/ports/PlayNook/gamelist-entry.xml roms/ports/PlayNook/playnook-arm64 roms/ports/PlayNook/playnook-armhf roms/ports/PlayNook/playnook.json roms/ports/PlayNook/selfupdate.sh roms/ports/PlayNook/wqy-microhei.copyright roms/ports/PlayNook/wqy-microhei.ttc roms/ports/images/ roms/ports/images/PlayNook.png "
want[nextui]="Tools/ Tools/tg5040/ Tools/tg5040/.media/ Tools/tg5040/.media/PlayNook.png Tools/tg5040/PlayNook.pak/ Tools/tg5040/PlayNook.pak/launch.sh Tools/tg5040/PlayNook.pak/pak.json Tools/tg5040/PlayNook.pak/playnook Tools/tg5040/PlayNook.pak/playnook.json Tools/tg5040/PlayNook.pak/selfupdate.sh Tools/tg5040/PlayNook.pak/wqy-microhei.copyright Tools/tg5040/PlayNook.pak/wqy-microhei.ttc "
want[spruce]="App/ App/PlayNook/ App/PlayNook/config.json App/PlayNook/icon.png App/PlayNook/launch.sh App/PlayNook/playnook-arm64 App/PlayNook/playnook-armhf App/PlayNook/playnook.json App/PlayNook/selfupdate.sh App/PlayNook/wqy-microhei.copyright App/PlayNook/wqy-microhei.ttc "
for b in knulli nextui spruce; do
  [ "$(listing "${!b}")" = "${want[$b]}" ] || fail "${!b} holds: $(listing "${!b}")"
done
for z in "$onion" "$muos" "$knulli" "$nextui" "$spruce"; do
  size=$(stat -c %s "$z")
  [ "$size" -lt $((16 << 20)) ] || fail "$z is $size bytes, not under 16 MiB"
  echo "$z: $size bytes"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unzip -q "$onion" -d "$tmp/sd"
unzip -q "$muos" -d "$tmp/muos"
for s in "$tmp/sd/App/PlayNook/launch.sh" "$tmp/muos/PlayNook/mux_launch.sh"; do
  [ -x "$s" ] || fail "$s is not executable"
  sh -n "$s" || fail "$s: syntax"
  shellcheck "$s" || fail "$s: shellcheck"
done
for s in "$tmp/sd/App/PlayNook/selfupdate.sh" "$tmp/muos/PlayNook/selfupdate.sh"; do
  sh -n "$s" || fail "$s: syntax"
  shellcheck -s sh "$s" || fail "$s: shellcheck"
done
grep -q '^# HELP: ' "$tmp/muos/PlayNook/mux_launch.sh" || fail "mux_launch.sh has no HELP line"
grep -q '^# ICON: playnook$' "$tmp/muos/PlayNook/mux_launch.sh" || fail "mux_launch.sh has no ICON line"
jq -e '.label == "PlayNook" and .launch == "launch.sh" and .icon == "icon.png"' \
  "$tmp/sd/App/PlayNook/config.json" >/dev/null || fail "onion config.json"
# The example settings load without complaint: Onion opens on "Not configured", muOS on the
# button set-up of its first start.
for j in "$tmp/sd/App/PlayNook/playnook.json:error" "$tmp/muos/PlayNook/playnook.json:calibrate"; do
  build/src/playnook --sim --config "${j%:*}" --data "$tmp/data" --script "assert-screen:${j##*:}" \
    >"$tmp/run.log" 2>&1 || fail "${j%:*}: $(cat "$tmp/run.log")"
  ! grep -q -e 'config:' -e 'unknown setting' "$tmp/run.log" ||
    fail "${j%:*}: $(grep -e 'config:' -e 'unknown setting' "$tmp/run.log")"
done
# Each executable finds the fallback face beside it.
for exe in "qemu-arm-static $tmp/sd/App/PlayNook/playnook" "qemu-arm-static $tmp/muos/PlayNook/playnook-armhf" \
  "qemu-aarch64-static $tmp/muos/PlayNook/playnook-arm64"; do
  # shellcheck disable=SC2086  # the emulator and the executable
  $exe --sim --data "$tmp/data" --script "assert-screen:loading" >"$tmp/run.log" 2>&1 || true
  grep -q "font: fallback face .*/wqy-microhei.ttc (" "$tmp/run.log" ||
    fail "${exe#* }: no fallback face: $(grep 'font' "$tmp/run.log")"
done
for icon in "$tmp/sd/App/PlayNook/icon.png" "$tmp/muos/PlayNook/glyph/playnook.png"; do
  head -c 8 "$icon" | od -An -tx1 | grep -q '89 50 4e 47' || fail "$icon is not a PNG"
done

# The launch scripts run from elsewhere: stand-ins for the executables record where they ran.
# shellcheck disable=SC2016  # expanded by the stand-in, not here
stub='#!/bin/sh
echo "ran $0 in $(pwd)"'
for b in "$tmp/sd/App/PlayNook/playnook" "$tmp/muos/PlayNook/playnook-armhf" "$tmp/muos/PlayNook/playnook-arm64"; do
  printf '%s\n' "$stub" >"$b"
done
mkdir -p "$tmp/bin" "$tmp/elsewhere"
check_launch() {  # check_launch SCRIPT MACHINE EXPECTED-EXECUTABLE
  printf '#!/bin/sh\necho %s\n' "$2" >"$tmp/bin/uname"
  chmod +x "$tmp/bin/uname"
  local dir
  dir=$(dirname "$1")
  rm -f "$dir/playnook.log"
  (cd "$tmp/elsewhere" && PATH="$tmp/bin:$PATH" sh "$1")
  grep -qx "ran ./$3 in $dir" "$dir/playnook.log" || fail "$1 on $2: $(cat "$dir/playnook.log" 2>/dev/null)"
}
check_launch "$tmp/sd/App/PlayNook/launch.sh" armv7l playnook
check_launch "$tmp/muos/PlayNook/mux_launch.sh" armv7l playnook-armhf
check_launch "$tmp/muos/PlayNook/mux_launch.sh" aarch64 playnook-arm64
[ ! -e "$tmp/elsewhere/playnook.log" ] || fail "a log was written into the caller's folder"

# An executable killed while it keeps the device awake: the launch script undoes what it set,
# and leaves alone what was there before it.
fw="$tmp/fw"
mkdir -p "$fw/tmp" "$fw/run/muos/system"
# shellcheck disable=SC2016  # expanded by the stand-in, not here
printf '#!/bin/sh
: >"$PLAYNOOK_FIRMWARE_ROOT/tmp/stay_awake"
kill -9 $$
' \
  >"$tmp/sd/App/PlayNook/playnook"
# shellcheck disable=SC2016
printf '#!/bin/sh
echo 1 >"$PLAYNOOK_FIRMWARE_ROOT/run/muos/system/idle_inhibit"
kill -9 $$
' \
  >"$tmp/muos/PlayNook/playnook-armhf"
printf '#!/bin/sh
echo armv7l
' >"$tmp/bin/uname"
PLAYNOOK_FIRMWARE_ROOT="$fw" sh "$tmp/sd/App/PlayNook/launch.sh" || true
[ ! -e "$fw/tmp/stay_awake" ] || fail "launch.sh left /tmp/stay_awake after a SIGKILL"
: >"$fw/tmp/stay_awake"
PLAYNOOK_FIRMWARE_ROOT="$fw" sh "$tmp/sd/App/PlayNook/launch.sh" || true
[ -e "$fw/tmp/stay_awake" ] || fail "launch.sh removed a /tmp/stay_awake it found"
echo 0 >"$fw/run/muos/system/idle_inhibit"
PATH="$tmp/bin:$PATH" PLAYNOOK_FIRMWARE_ROOT="$fw" sh "$tmp/muos/PlayNook/mux_launch.sh" || true
[ "$(cat "$fw/run/muos/system/idle_inhibit")" = 0 ] || fail "mux_launch.sh left idle_inhibit set"

# On muOS: its helpers are sourced, the executable is named as the process in front while it
# runs and the name that was there comes back after, and the menu to return to is set.
# Without /opt/muos none of this happens.
mkdir -p "$fw/opt/muos/script/var"
# shellcheck disable=SC2016
printf 'SET_VAR() { printf "%%s\n" "$3" >"$PLAYNOOK_FIRMWARE_ROOT/run/muos/$1/$2"; }\n' \
  >"$fw/opt/muos/script/var/func.sh"
echo frontend >"$fw/run/muos/system/foreground_process"
rm -f "$fw/tmp/act_go"
# shellcheck disable=SC2016
printf '#!/bin/sh
cat "$PLAYNOOK_FIRMWARE_ROOT/run/muos/system/foreground_process" >"$PLAYNOOK_FIRMWARE_ROOT/seen"
' >"$tmp/muos/PlayNook/playnook-armhf"
PATH="$tmp/bin:$PATH" PLAYNOOK_FIRMWARE_ROOT="$fw" sh "$tmp/muos/PlayNook/mux_launch.sh"
[ "$(cat "$fw/seen")" = playnook-armhf ] || fail "mux_launch.sh did not name the foreground process: $(cat "$fw/seen")"
[ "$(cat "$fw/run/muos/system/foreground_process")" = frontend ] || fail "mux_launch.sh left the foreground process set"
[ "$(cat "$fw/tmp/act_go")" = app ] || fail "mux_launch.sh did not ask for the menu afterwards"
rm -rf "$fw/opt/muos" "$fw/tmp/act_go"
PATH="$tmp/bin:$PATH" PLAYNOOK_FIRMWARE_ROOT="$fw" sh "$tmp/muos/PlayNook/mux_launch.sh"
[ ! -e "$fw/tmp/act_go" ] || fail "mux_launch.sh wrote /tmp/act_go without /opt/muos"
[ "$(cat "$fw/seen")" = frontend ] || fail "mux_launch.sh set the foreground process without /opt/muos"

# An update of PlayNook itself, with stand-ins: the running version swaps the new one in and asks
# to be started again (75). A new version that draws its first frame (it writes
# playnook.started) stays; one that ends before it is replaced by the one before, which starts
# and is told; nothing loops.
check_update() {  # check_update SCRIPT EXECUTABLE GOOD|BAD [APP-FOLDER]
  local dir exe
  dir=${4:-$(dirname "$1")}
  exe=$2
  rm -f "$dir"/ran "$dir"/playnook.failed "$dir"/playnook.rollback "$dir/$exe.prev"
  # shellcheck disable=SC2016
  printf '#!/bin/sh\necho old >>ran\n[ -f %s.new ] && mv %s %s.prev && mv %s.new %s &&\n  printf "version 0.2.0\\nfrom 0.1.0\\nfile %s\\n" >playnook.trial && exit 75\n' \
    "$exe" "$exe" "$exe" "$exe" "$exe" "$exe" >"$dir/$exe"
  if [ "$3" = GOOD ]; then
    printf '#!/bin/sh\necho new >>ran\n[ -f playnook.trial ] && : >playnook.started\n' >"$dir/$exe.new"
  else
    printf '#!/bin/sh\necho new >>ran\nexit 1\n' >"$dir/$exe.new"
  fi
  chmod +x "$dir/$exe" "$dir/$exe.new"
  PATH="$tmp/bin:$PATH" PLAYNOOK_FIRMWARE_ROOT="$fw" sh "$1" || true
  local ran
  ran=$(tr '\n' ' ' <"$dir/ran")
  if [ "$3" = GOOD ]; then
    [ "$ran" = "old new " ] || fail "$1, a new version that starts: ran $ran"
    grep -q "echo new" "$dir/$exe" || fail "$1: the new version was not kept"
    grep -q "echo old" "$dir/$exe.prev" || fail "$1: the old version was not kept as .prev"
    [ ! -e "$dir/playnook.failed" ] || fail "$1: a started version counted as failed"
  else
    [ "$ran" = "old new old " ] || fail "$1, a new version that fails: ran $ran"
    grep -q "echo old" "$dir/$exe" || fail "$1: the old version is not back"
    [ "$(cat "$dir/playnook.failed")" = 0.2.0 ] || fail "$1: the failed version not noted"
    [ "$(cat "$dir/playnook.rollback")" = "0.2.0 0.1.0" ] || fail "$1: the way back not told"
  fi
  for f in playnook.trial playnook.started playnook.swap "$exe.new"; do
    [ ! -e "$dir/$f" ] || fail "$1 left $f"
  done
}
for way in GOOD BAD; do
  check_update "$tmp/sd/App/PlayNook/launch.sh" playnook $way
  check_update "$tmp/muos/PlayNook/mux_launch.sh" playnook-armhf $way
done

# The other firmwares' bundles, a row each: the firmware (its row's name, which the launch script
# passes), the launch script and the app folder in its archive, and the executable it starts on
# each kind of machine.
new_bundles=(
  "knulli roms/ports/PlayNook.sh roms/ports/PlayNook armv7l:playnook-armhf aarch64:playnook-arm64"
  "nextui Tools/tg5040/PlayNook.pak/launch.sh Tools/tg5040/PlayNook.pak aarch64:playnook"
  "spruce App/PlayNook/launch.sh App/PlayNook armv7l:playnook-armhf aarch64:playnook-arm64"
)
# shellcheck disable=SC2016  # expanded by the stand-in, not here
args_stub='#!/bin/sh
echo "ran $0 in $(pwd)"
echo "args $*"'
for row in "${new_bundles[@]}"; do
  read -r name script app machines <<<"$row"
  u=$tmp/$name
  unzip -q "${!name}" -d "$u"
  s=$u/$script
  a=$u/$app
  [ -x "$s" ] || fail "$name: $script is not executable"
  sh -n "$s" || fail "$name: $script: syntax"
  shellcheck -s sh "$s" || fail "$name: $script: shellcheck"
  sh -n "$a/selfupdate.sh" || fail "$name: selfupdate.sh: syntax"
  cmp -s "$a/selfupdate.sh" packaging/common/selfupdate.sh || fail "$name: selfupdate.sh is not the common one"
  # The example settings load without complaint and open on the button set-up of a first start
  # (these firmwares' buttons differ from one handheld to the next).
  build/src/playnook --sim --config "$a/playnook.json" --data "$tmp/data-$name" \
    --script "assert-screen:calibrate" >"$tmp/run.log" 2>&1 ||
    fail "$name: playnook.json: $(cat "$tmp/run.log")"
  ! grep -q -e 'config:' -e 'unknown setting' "$tmp/run.log" ||
    fail "$name: playnook.json: $(grep -e 'config:' -e 'unknown setting' "$tmp/run.log")"
  jq -e --arg n "$name" '.platform == $n and .server == ""' "$a/playnook.json" >/dev/null ||
    fail "$name: playnook.json does not name its row"
  # Each executable is the release's own and finds the fallback face beside it.
  for m in $machines; do
    exe=${m#*:}
    case "${m%%:*}" in
      aarch64) emu=qemu-aarch64-static rel=dist/playnook-arm64 ;;
      *) emu=qemu-arm-static rel=dist/playnook-armhf ;;
    esac
    cmp -s "$a/$exe" "$rel" || fail "$name: $exe is not $rel"
    $emu "$a/$exe" --sim --data "$tmp/data" --script "assert-screen:loading" >"$tmp/run.log" 2>&1 || true
    grep -q "font: fallback face $a/wqy-microhei.ttc (" "$tmp/run.log" ||
      fail "$name: $exe: no fallback face: $(grep 'font' "$tmp/run.log")"
  done
  # Run from elsewhere, the launch script starts the executable for the machine in the app
  # folder, named to its row, and the log goes there too.
  for m in $machines; do
    exe=${m#*:}
    printf '%s\n' "$args_stub" >"$a/$exe"
    printf '#!/bin/sh\necho %s\n' "${m%%:*}" >"$tmp/bin/uname"
    chmod +x "$tmp/bin/uname" "$a/$exe"
    rm -f "$a/playnook.log"
    (cd "$tmp/elsewhere" && PATH="$tmp/bin:$PATH" sh "$s") || fail "$name on ${m%%:*}: the launch script failed"
    [ "$(cat "$a/playnook.log" 2>/dev/null)" = "$(printf 'ran ./%s in %s\nargs --platform %s' "$exe" "$a" "$name")" ] ||
      fail "$name on ${m%%:*}: $(cat "$a/playnook.log" 2>/dev/null)"
  done
  [ ! -e "$tmp/elsewhere/playnook.log" ] || fail "$name: a log was written into the caller's folder"
  # PlayNook's update of itself through this launch script: a new version kept, one rolled back.
  first=${machines%% *}
  printf '#!/bin/sh\necho %s\n' "${first%%:*}" >"$tmp/bin/uname"
  for way in GOOD BAD; do check_update "$s" "${first#*:}" $way "$a"; done
done
# spruceOS keeps Onion's stay-awake file: a SIGKILL does not leave it behind, one found is kept.
# shellcheck disable=SC2016  # expanded by the stand-in, not here
printf '#!/bin/sh\n: >"$PLAYNOOK_FIRMWARE_ROOT/tmp/stay_awake"\nkill -9 $$\n' >"$tmp/spruce/App/PlayNook/playnook-armhf"
printf '#!/bin/sh\necho armv7l\n' >"$tmp/bin/uname"
rm -f "$fw/tmp/stay_awake"
PATH="$tmp/bin:$PATH" PLAYNOOK_FIRMWARE_ROOT="$fw" sh "$tmp/spruce/App/PlayNook/launch.sh" || true
[ ! -e "$fw/tmp/stay_awake" ] || fail "spruce: launch.sh left /tmp/stay_awake after a SIGKILL"
: >"$fw/tmp/stay_awake"
PATH="$tmp/bin:$PATH" PLAYNOOK_FIRMWARE_ROOT="$fw" sh "$tmp/spruce/App/PlayNook/launch.sh" || true
[ -e "$fw/tmp/stay_awake" ] || fail "spruce: launch.sh removed a /tmp/stay_awake it found"
rm -f "$fw/tmp/stay_awake"
# The Pak Store lists the pak from its pak.json: this release's version and the archive's name.
jq -e --arg v "$version" '.name == "PlayNook" and .type == "TOOL" and .version == $v and
  .release_filename == "PlayNook-nextui-\($v).zip" and (.platforms | index("tg5040")) and
  (.description | length > 0)' "$tmp/nextui/Tools/tg5040/PlayNook.pak/pak.json" >/dev/null ||
  fail "nextui: pak.json: $(cat "$tmp/nextui/Tools/tg5040/PlayNook.pak/pak.json")"
# The ports list's entry names the launch script and the icon the archive holds.
entry=$tmp/knulli/roms/ports/PlayNook/gamelist-entry.xml
for want_line in '<path>./PlayNook.sh</path>' '<image>./images/PlayNook.png</image>' '<desc>.\+</desc>'; do
  grep -q "$want_line" "$entry" || fail "knulli: gamelist-entry.xml has no $want_line: $(cat "$entry")"
done
for icon in "$tmp/knulli/roms/ports/images/PlayNook.png" "$tmp/nextui/Tools/tg5040/.media/PlayNook.png" \
  "$tmp/spruce/App/PlayNook/icon.png"; do
  head -c 8 "$icon" | od -An -tx1 | grep -q '89 50 4e 47' || fail "$icon is not a PNG"
done
jq -e '.label == "PlayNook" and .launch == "launch.sh" and .icon == "icon.png" and (.description | length > 0)' \
  "$tmp/spruce/App/PlayNook/config.json" >/dev/null || fail "spruce config.json"

# Packing again from the same commit gives the same bytes.
before=$(sha256sum "$onion" "$muos" "$knulli" "$nextui" "$spruce")
bash scripts/release.sh >/dev/null
[ "$(sha256sum "$onion" "$muos" "$knulli" "$nextui" "$spruce")" = "$before" ] || fail "the bundles differ when packed again"
echo "bundles: layout, launch scripts and packing checked"
