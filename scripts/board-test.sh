#!/usr/bin/env bash
# Boots Debian's 32-bit ARM kernel under qemu-system-arm with dist/playnook-armhf on the board's
# own framebuffer and keyboard (device mode, no simulator) and a store inside the guest, then
# checks the panel against the simulator: the catalog, a key press, an install, and SIGTERM; one
# board also updates PlayNook to a later build through Onion's launch script. A firmware's board
# (virt) lays the card out as that firmware does, starts PlayNook through its bundle's launch script
# and installs a game through keys: the ROM and its art land where that firmware reads them.
# Usage: scripts/board-test.sh [virt] [vexpress] [virt-WxH]... [knulli] [nextui] [spruce]
#   (default: virt, vexpress, virt-1280x720 and virt-720x720, side by side)
#   virt:     virtio GPU, XRGB8888 640x480        vexpress: PL111 display, RGB565 640x480
#   virt-WxH: virtio GPU, XRGB8888 at WxH (the simulator's screens at the same panel size)
set -euo pipefail
cd "$(dirname "$0")/.."
machines=("$@")
[ ${#machines[@]} -gt 0 ] || machines=(virt vexpress virt-1280x720 virt-720x720)
panel_size() {  # panel_size MACHINE: the panel's WxH, none for a firmware's board
  case "$1" in
    virt | vexpress) echo 640x480 ;;
    virt-[0-9]*x[0-9]*) echo "${1#virt-}" ;;
    knulli | nextui | spruce) echo none ;;
    *) echo "board: no machine $1" >&2; return 1 ;;
  esac
}
for m in "${machines[@]}"; do panel_size "$m" >/dev/null; done
bash scripts/deps.sh device
version=$(sed -n 's/^set(PLAYNOOK_VERSION "\([^"]*\)".*/\1/p' src/CMakeLists.txt)
if [ ! -x dist/playnook-armhf ] || [ ! -x dist/playnook-store-armhf ] ||
  [ ! -f "dist/PlayNook-knulli-$version.zip" ]; then bash scripts/release.sh; fi
cmake -S . -B build -G Ninja >/dev/null
# The firmwares' boards need neither the benchmark's stores, the later build nor the simulator's
# screens.
plain=
for m in "${machines[@]}"; do case "$m" in virt | vexpress | virt-*) plain=1 ;; esac; done
cmake --build build --target shotdiff playnook-store ${plain:+playnook-benchdata} >/dev/null

. scripts/lib/board.sh

out=build-board/run
rm -rf "$out"
mkdir -p "$out"
host_store=build/tools/store/playnook-store
$host_store demo "$out/store" >/dev/null
# A later build for PlayNook's update of itself, and the key its store signs with.
if [ -n "$plain" ]; then
  bash scripts/cross-build.sh armhf playnook-next >/dev/null
  arm-linux-gnueabihf-strip -o "$out/playnook-next" build-cross/armhf/build/src/playnook-next
  next_version=$(qemu-arm-static "$out/playnook-next" --version | cut -d' ' -f2)
  $host_store keygen "$out/upd.key" >"$out/upd.pub"
fi

# The keymap for QEMU's keyboard: arrows, A/B/X/Y keys, Enter for start, Esc for menu.
keymap='{"up": 103, "down": 108, "left": 105, "right": 106, "a": 30, "b": 48, "x": 45, "y": 21,
 "l1": 38, "r1": 19, "select": 57, "start": 28, "menu": 1}'

# The simulator's screens of the same states, from the same executable, the same store and the
# same address (the footer and loading screen show the host), on a panel of each board's size:
# what its framebuffer shows, the frame fitted onto it as on the board.
port=47181
slowport=47182
memport=47183
updport=47184
sim_shots() {  # sim_shots WxH: into $out/sim-WxH
  local store_pid size=$1
  mkdir -p "$out/sim-data"
  printf '%s\n' "$keymap" >"$out/sim-data/keymap.json"
  qemu-arm-static dist/playnook-store-armhf serve "$out/store" --port $port >"$out/sim-store.log" 2>&1 &
  store_pid=$!
  for _ in $(seq 100); do grep -q listening "$out/sim-store.log" && break; sleep 0.1; done
  rm -rf "$out/sim-roms" "$out/sim-boxart"
  qemu-arm-static dist/playnook-armhf --sim --platform muos --rotate 0 --server "http://127.0.0.1:$port" \
    --size "$size" --data "$out/sim-data" --roms "$out/sim-roms" --boxart "$out/sim-boxart" \
    --shots "$out/sim-$size" --script 'idle wait:500 idle shot:catalog down idle wait:500 idle shot:down' \
    >"$out/sim-$size.log" 2>&1 || { cat "$out/sim-$size.log"; kill $store_pid; return 1; }
  kill $store_pid
  wait $store_pid 2>/dev/null || true
}
for size in $(for m in "${machines[@]}"; do panel_size "$m"; done | grep -vx none | sort -u); do
  sim_shots "$size"
done


build_initrd() {  # build_initrd OUT CHECKS MODULE...: the board's root folder, its init the file beside
  local bout=$1 checks=$2 root=$1/initrd
  shift 2
  rm -rf "$root"
  mkdir -p "$root"/{bin,app,modules,sdcard/roms,sdcard/boxart,proc,sys,dev,tmp}
  cp "$bdir/bin/busybox" "$root/bin/"
  cp dist/playnook-armhf "$root/app/playnook"
  cp dist/playnook-store-armhf "$root/bin/playnook-store"
  cp -r "$out/store" "$root/store"
  printf '%s\n' "$keymap" >"$root/app/keymap.json"
  printf 'PORT=%s\nSLOWPORT=%s\nMEMPORT=%s\nUPDPORT=%s\nCHECKS=%s\n' $port $slowport $memport $updport \
    "$checks" >"$root/board.env"
  board_modules "$root" "$@"
  install -m 0755 scripts/board/init "$root/init"
  # The test that needs a real ARM kernel: user-mode emulation cannot hold a process to an
  # address-space limit.
  if [ "$checks" = all ]; then
    arm-linux-gnueabihf-strip -o "$root/app/gfx_test" build-cross/armhf/build/tests/gfx_test
    # Stores of 12 and 5000 games for the peak-memory figures (printed, not checked: the board's
    # 128 MB hold them and their kept copies in RAM besides).
    build/bench/playnook-benchdata catalog 12 "$root/store12"
    build/bench/playnook-benchdata catalog 5000 "$root/store5000"
  fi
  if [ "$checks" = panel ]; then
    # PlayNook's update of itself: the store publishes the later build, signed; the app folder
    # holds this one with Onion's launch script.
    # (The catalog without its pictures and ROMs, and this build linked at start: the board
    # holds all of it in its 128 MB of RAM.)
    mkdir -p "$root/updstore/app/$next_version/linux-arm" "$root/upd"
    cp "$out/store/catalog.json" "$root/updstore/"
    cp "$out/playnook-next" "$root/updstore/app/$next_version/linux-arm/playnook"
    printf 'Rebuilt for the board.\n' >"$root/updstore/app/$next_version/changelog.txt"
    $host_store index "$root/updstore" --key "$out/upd.key" >/dev/null
    install -m 0755 packaging/onion/launch.sh "$root/upd/"
    cp packaging/common/selfupdate.sh "$root/upd/"
    printf '%s\n' "$keymap" >"$root/upd/keymap.json"
    printf '{"server": "http://127.0.0.1:%s", "platform": "muos", "rotate": 0, "roms_dir": "/sdcard/upd-roms", "boxart_dir": "/sdcard/upd-art", "app_keys": ["%s"]}\n' \
      $updport "$(cat "$out/upd.pub")" >"$root/upd/playnook.json"
  fi
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$bout/initrd.gz"
}

mon() {  # one QEMU monitor command to the board of $bout
  printf '%s\n' "$1" | socat - "UNIX-CONNECT:$bout/mon.sock" >/dev/null
}
press() {  # press KEY: its press and release in one message, delivered to the guest together
  # (a release that came late to a starved guest would start the key's auto-repeat)
  local ev='{"type": "key", "data": {"down": %s, "key": {"type": "qcode", "data": "%s"}}}'
  local said
  # shellcheck disable=SC2059  # the format is the line above
  said=$(printf '{"execute": "qmp_capabilities"}\n{"execute": "input-send-event", "arguments": {"events": [%s, %s]}}\n' \
    "$(printf "$ev" true "$1")" "$(printf "$ev" false "$1")" | socat -t 1 - "UNIX-CONNECT:$bout/qmp.sock")
  # One empty return for the capabilities, one for the keys.
  [ "$(grep -c '"return": {}' <<<"$said")" = 2 ] || { echo "board: QEMU did not take the key $1: $said" >&2; return 1; }
}
wait_for() {  # wait_for PATTERN SECONDS
  local _
  for _ in $(seq $(($2 * 10))); do
    grep -q "$1" "$bout/console.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "board: no '$1' on the console within $2 s" >&2
  tail -n 30 "$bout/console.log" >&2
  return 1
}
steady_dump() {  # steady_dump FILE: a screen dump once two in a row are the same
  local _
  mon "screendump $bout/a.png -f png"
  for _ in $(seq 60); do
    sleep 1
    mon "screendump $bout/b.png -f png"
    sleep 0.2
    if cmp -s "$bout/a.png" "$bout/b.png"; then mv "$bout/b.png" "$1"; return 0; fi
    mv "$bout/b.png" "$bout/a.png"
  done
  echo "board: the screen did not settle" >&2
  return 1
}
has() { grep -q "BOARD: $1" "$bout/console.log"; }

# run_machine NAME CHECKS: CHECKS "all" adds the in-guest checks that need no display (one
# board runs them), "panel" the panel, keys, install and idle threads, and an update of PlayNook
# itself (the other board, which has the room for it).
run_machine() {
  local name=$1 checks=$2 qemu_args diff_args=() bout=$out/$1 size sim
  size=$(panel_size "$name")
  sim=$out/sim-$size
  mkdir -p "$bout"
  case "$name" in
    virt | virt-*)
      build_initrd "$bout" "$checks" virtio_mmio virtio_dma_buf drm drm_kms_helper drm_shmem_helper virtio-gpu virtio_input evdev
      # shellcheck disable=SC2054  # the commas belong to QEMU's option
      # The boards at the other panel sizes run the panel's checks, the update of PlayNook
      # included: at 128 MB virt's RAM card is 0.4 MB short of the room the update asks for.
      local mem=128M
      [ "$name" = virt ] || mem=160M
      qemu_args=(-M virt,highmem=off -cpu cortex-a15 -m $mem
        -device "virtio-gpu-device,xres=${size%x*},yres=${size#*x}" -device virtio-keyboard-device
        -global virtio-mmio.force-legacy=false)
      ;;
    vexpress)
      build_initrd "$bout" "$checks" ambakmi evdev
      make_vexpress_dtb "$bout"
      # Its card is in RAM: the update of PlayNook asks room for two builds and the kept copy.
      qemu_args=(-M vexpress-a9 -m 160M -dtb "$bout/vexpress.dtb" -global pl041.audiodev=snd0)
      diff_args=(--rgb565)
      ;;
  esac
  echo "board: booting $name"
  rm -f "$bout/console.log" "$bout/mon.sock" "$bout/qmp.sock"
  qemu-system-arm "${qemu_args[@]}" -audiodev none,id=snd0 -kernel "$kdir/boot/vmlinuz-$kver" -initrd "$bout/initrd.gz" \
    -append "console=ttyAMA0 panic=-1 cryptomgr.notests" -nic none -display none -no-reboot \
    -serial "file:$bout/console.log" -monitor "unix:$bout/mon.sock,server,nowait" \
    -qmp "unix:$bout/qmp.sock,server,nowait" &
  local qpid=$!
  # shellcheck disable=SC2064  # the pid is known now
  trap "kill $qpid 2>/dev/null || true" EXIT
  wait_for "BOARD: running" 120
  grep "BOARD: " "$bout/console.log" | sed "s/^/  $name: /"
  has "fb0 ${size%x*},${size#*x} " || has "fb0 ${size%x*},$((${size#*x} * 2)) " || {
    echo "board: fb0 is not ${size}" >&2; return 1; }
  wait_for "catalog: " 120
  steady_dump "$bout/$name-catalog.png"
  build/tools/shotdiff/shotdiff --tolerance 1 "${diff_args[@]}" "$bout/$name-catalog.png" "$sim/catalog.png"
  press down
  steady_dump "$bout/$name-down.png"
  build/tools/shotdiff/shotdiff --tolerance 1 "${diff_args[@]}" "$bout/$name-down.png" "$sim/down.png"
  press x  # install the selected game
  wait_for "BOARD: exit" 300
  if [ "$checks" = all ]; then
    # The same again from a slow store, ended by SIGTERM while it downloads.
    wait_for "BOARD: term ready" 120
    press x
  fi
  if [ "$checks" = panel ]; then
    # PlayNook's update of itself: SELECT opens the offer, A installs it.
    wait_for "BOARD: update offered" 600
    sleep 2
    press spc
    sleep 2
    press a
    wait_for "BOARD: update first frame" 300
    steady_dump "$bout/$name-updated.png"
    ! build/tools/shotdiff/shotdiff --black "$bout/$name-updated.png" >/dev/null 2>&1 || {
      echo "board: the updated build's panel is black" >&2; return 1; }
    press b  # leave: the launch script ends with it
    sleep 2
    press a
  fi
  wait_for "BOARD: done" 600
  grep "BOARD: \(file\|ledger\|exit\|signal\|loop\|set-up\|term\|stop\|full\|limit\|vmhwm\|update\)" "$bout/console.log" | sed "s/^/  $name: /"
  has "signal thread woke 0 times" || { echo "board: the signal thread wakes while idle" >&2; return 1; }
  has "loop thread woke 0 times" || { echo "board: the loop thread wakes while nothing moves" >&2; return 1; }
  local rom
  rom=$(sed -n 's|.*BOARD: file /sdcard/roms/.* [0-9]* \([0-9a-f]\{64\}\).*|\1|p' "$bout/console.log" | head -n 1)
  [ -n "$rom" ] || { echo "board: no ROM on the card" >&2; return 1; }
  grep -q "$rom" "$out/store/catalog.json" || { echo "board: the ROM's hash is not the catalog's" >&2; return 1; }
  grep -q 'BOARD: ledger {.*"sha256": *"'"$rom"'"' "$bout/console.log" || {
    echo "board: installed.json does not record the ROM" >&2; return 1; }
  has "exit 0" || { echo "board: playnook did not exit 0" >&2; return 1; }
  if [ "$checks" = all ]; then
    has "set-up survives a clock step" || {
      echo "board: the controller set-up did not survive a clock step" >&2; return 1; }
    local term_ms
    term_ms=$(sed -n 's/.*BOARD: term exit 0 after \([0-9]*\) ms.*/\1/p' "$bout/console.log")
    if [ -z "$term_ms" ] || [ "$term_ms" -gt 2000 ]; then
      echo "board: SIGTERM during a download did not end playnook with 0 within 2 s" >&2; return 1
    fi
    has "term left a partial file without its record" && {
      echo "board: SIGTERM left a partial file that cannot be continued" >&2; return 1; }
    has "term ledger kept" || { echo "board: SIGTERM changed installed.json" >&2; return 1; }
    for want in "stop stay_awake while downloading" "stop exit 0" "stop stay_awake gone" \
      "full exit 0 files keep.gba " "full kept" "limit exit 0 1 passed 0 skipped"; do
      has "$want" || { echo "board: no '$want'" >&2; return 1; }
    done
  fi
  if [ "$checks" = panel ]; then
    for want in "update started playnook $next_version " "update exit 0" "update previous kept" \
      "update kept"; do
      has "$want" || { echo "board: no '$want'" >&2; return 1; }
    done
  fi
  sleep 1
  mon "screendump $bout/$name-exit.png -f png"
  sleep 0.5
  build/tools/shotdiff/shotdiff --black "$bout/$name-exit.png"
  mon quit
  wait $qpid 2>/dev/null || true
  trap - EXIT
  echo "board: $name passed"
}

# A firmware's card: where its users unpack the bundle, the launch script and the app folder in it,
# the folders it reads a game and its picture from, and the files that tell it is that firmware.
fw_layout() {  # fw_layout NAME: sets dest, app, launch, roms, art, marks, exe
  case "$1" in
    knulli)
      dest=/userdata app=/userdata/roms/ports/PlayNook launch=/userdata/roms/ports/PlayNook.sh
      roms=/userdata/roms/gba art=/userdata/roms/gba/images exe=playnook-armhf
      marks="/usr/share/batocera/batocera.version /userdata/system"
      ;;
    nextui)
      dest=/mnt/SDCARD app=/mnt/SDCARD/Tools/tg5040/PlayNook.pak launch=/mnt/SDCARD/Tools/tg5040/PlayNook.pak/launch.sh
      roms="/mnt/SDCARD/Roms/Game Boy Advance (GBA)" art="/mnt/SDCARD/Roms/Game Boy Advance (GBA)/.media" exe=playnook
      marks="/mnt/SDCARD/.system/tg5040/bin /mnt/SDCARD/.userdata/tg5040/logs"
      ;;
    spruce)
      dest=/mnt/SDCARD app=/mnt/SDCARD/App/PlayNook launch=/mnt/SDCARD/App/PlayNook/launch.sh
      roms=/mnt/SDCARD/Roms/GBA art=/mnt/SDCARD/Roms/GBA/Imgs exe=playnook-armhf
      marks="/mnt/SDCARD/spruce /mnt/SDCARD/.tmp_update"
      ;;
    *) echo "board: no firmware $1" >&2; return 1 ;;
  esac
}

# Three entries of the user's own, edited by hand, and a comment: kept byte for byte.
hand_gamelist='<?xml version="1.0"?>
<gameList>
	<game><path>./mine.gba</path><name>My  Own   Hack</name><desc>Edited by hand &amp; kept</desc></game>
	<game id="7" source="user"><path>./second.gba</path><name>Second</name><rating>0.8</rating></game>
	<!-- kept by hand -->
	<game><path>./third.gba</path>  <name>Third &#233;</name><image>./images/third.png</image></game>
</gameList>'

run_firmware() {  # run_firmware NAME
  local name=$1 bout=$out/$1 root dest app launch roms art marks exe m
  fw_layout "$name"
  mkdir -p "$bout"
  root=$bout/initrd
  rm -rf "$root"
  mkdir -p "$root"/{bin,proc,sys,dev,tmp} "$root$dest" "$root$roms"
  cp "$bdir/bin/busybox" "$root/bin/"
  cp dist/playnook-store-armhf "$root/bin/playnook-store"
  install -m 0755 scripts/board/es-standin "$root/bin/"
  cp -r "$out/store" "$root/store"
  for m in $marks; do
    case "$m" in *.version) mkdir -p "$root$(dirname "$m")" && echo "$name" >"$root$m" ;; *) mkdir -p "$root$m" ;; esac
  done
  unzip -q "dist/PlayNook-$name-$version.zip" -d "$root$dest"
  # The board is 32-bit: the 64-bit executable of a bundle gives way to the 32-bit one.
  cp dist/playnook-armhf "$root$app/$exe"
  printf '%s\n' "$keymap" >"$root$app/keymap.json"
  printf '{"server": "http://127.0.0.1:%s", "rotate": 0}\n' $port >"$root$app/playnook.json"
  if [ "$name" = knulli ]; then
    printf '%s\n' "$hand_gamelist" >"$root$roms/gamelist.xml"
    printf '%s\n' "$hand_gamelist" | sed -n '3,6p' >"$root/hand-entries"
  fi
  printf "PORT=%s\nFIRMWARE=%s\nAPP='%s'\nLAUNCH='%s'\nROMS='%s'\nART='%s'\n" $port "$name" "$app" "$launch" \
    "$roms" "$art" >"$root/board.env"
  board_modules "$root" virtio_mmio virtio_dma_buf drm drm_kms_helper drm_shmem_helper virtio-gpu virtio_input evdev
  install -m 0755 scripts/board/firmware "$root/init"
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$bout/initrd.gz"

  echo "board: booting $name"
  rm -f "$bout/console.log" "$bout/mon.sock" "$bout/qmp.sock"
  # shellcheck disable=SC2054  # the commas belong to QEMU's option
  qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -m 128M \
    -device virtio-gpu-device,xres=640,yres=480 -device virtio-keyboard-device \
    -global virtio-mmio.force-legacy=false -kernel "$kdir/boot/vmlinuz-$kver" -initrd "$bout/initrd.gz" \
    -append "console=ttyAMA0 panic=-1 cryptomgr.notests" -nic none -display none -no-reboot \
    -serial "file:$bout/console.log" -monitor "unix:$bout/mon.sock,server,nowait" \
    -qmp "unix:$bout/qmp.sock,server,nowait" &
  local qpid=$!
  # shellcheck disable=SC2064  # the pid is known now
  trap "kill $qpid 2>/dev/null || true" EXIT
  wait_for "BOARD: catalog shown" 240
  steady_dump "$bout/$name-catalog.png"
  ! build/tools/shotdiff/shotdiff --black "$bout/$name-catalog.png" >/dev/null 2>&1 || {
    echo "board: $name's panel is black" >&2; return 1; }
  press x  # install the selected game
  wait_for "BOARD: installed" 600
  steady_dump "$bout/$name-installed.png"
  # Leave: B from the done screen, the game's details and the catalog, then A; the launch script
  # ends with PlayNook.
  for k in b b b a; do
    press $k
    sleep 2
  done
  wait_for "BOARD: done" 120
  # The serial console ends its lines with CR.
  tr -d '\r' <"$bout/console.log" >"$bout/board.log"
  mv "$bout/board.log" "$bout/console.log"
  grep "BOARD: " "$bout/console.log" | sed "s/^/  $name: /"
  has "log .*platform=$name " || { echo "board: PlayNook did not run as $name" >&2; return 1; }
  local rom game
  rom=$(grep -F "BOARD: file $roms/" "$bout/console.log" | grep '\.gba ' | head -n 1)
  [ -n "$rom" ] || { echo "board: no ROM in $roms" >&2; return 1; }
  game=${rom#"BOARD: file $roms/"}
  game=${game%%.gba *}
  grep -q "${rom##* }" "$out/store/catalog.json" || { echo "board: the ROM's hash is not the catalog's" >&2; return 1; }
  grep -q 'BOARD: ledger {.*"sha256": *"'"${rom##* }"'"' "$bout/console.log" || {
    echo "board: installed.json does not record the ROM" >&2; return 1; }
  grep -qF "BOARD: file $art/$game.png " "$bout/console.log" || {
    echo "board: no art at $art/$game.png, where $name reads it" >&2; return 1; }
  if [ "$name" = knulli ]; then
    for want in "<path>./$game.gba</path>" "<image>./images/$game.png</image>"; do
      grep -F "BOARD: gamelist " "$bout/console.log" | grep -qF "$want" || {
        echo "board: gamelist.xml has no $want" >&2; return 1; }
    done
    has "hand entries kept 4 of 4" || { echo "board: the hand-edited entries of gamelist.xml changed" >&2; return 1; }
    has "front end GET /reloadgames " || { echo "board: the front end was not asked to reload" >&2; return 1; }
  fi
  has "exit 0" || { echo "board: the launch script did not exit 0" >&2; return 1; }
  mon quit
  wait $qpid 2>/dev/null || true
  trap - EXIT
  echo "board: $name passed"
}

# Debian's vexpress-a9 tree drives the display through an HDMI bridge that the kernel refuses
# on QEMU; give the daughterboard's PL111 a plain 640x480 panel and turn the other one off.
make_vexpress_dtb() {  # make_vexpress_dtb FOLDER
  dtc -q -I dtb -O dts -o "$1/ca9.dts" "$kdir/usr/lib/linux-image-$kver/vexpress-v2p-ca9.dtb"
  cat >"$1/vexpress.dts" <<'DTS'
/dts-v1/;
/include/ "ca9.dts"
/ {
	panel {
		compatible = "panel-dpi";
		port {
			panel_ep: endpoint {
				remote-endpoint = <&{/clcd@10020000/port/endpoint}>;
			};
		};
		panel-timing {
			clock-frequency = <25175000>;
			hactive = <640>;
			vactive = <480>;
			hfront-porch = <16>;
			hback-porch = <48>;
			hsync-len = <96>;
			vfront-porch = <10>;
			vback-porch = <33>;
			vsync-len = <2>;
		};
	};
};
&{/clcd@10020000/port/endpoint} {
	remote-endpoint = <&panel_ep>;
};
&{/bus@40000000/motherboard-bus@40000000/iofpga@7,00000000/clcd@1f000} {
	status = "disabled";
};
DTS
  dtc -q -I dts -O dtb -o "$1/vexpress.dtb" "$1/vexpress.dts"
}

# The boards run side by side (each emulator takes about one core), each with its own folder and
# log; the first one named also runs the checks that need no display.
. scripts/lib/phase.sh
checks=all
for m in "${machines[@]}"; do
  case "$m" in
    virt | vexpress | virt-*)
      phase_bg "board $m" run_machine "$m" $checks
      checks=panel
      ;;
    *) phase_bg "board $m" run_firmware "$m" ;;
  esac
done
failed=0
for m in "${machines[@]}"; do phase_wait "board $m" || failed=1; done
exit $failed
