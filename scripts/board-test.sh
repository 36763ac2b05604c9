#!/usr/bin/env bash
# Boots Debian's 32-bit ARM kernel under qemu-system-arm with dist/playnook-armhf on the board's
# own framebuffer and keyboard (device mode, no simulator) and a store inside the guest, then
# checks the panel against the simulator: the catalog, a key press, an install, and SIGTERM.
# Usage: scripts/board-test.sh [virt] [vexpress]   (default: both)
#   virt:     virtio GPU, XRGB8888 640x480        vexpress: PL111 display, RGB565 640x480
set -euo pipefail
cd "$(dirname "$0")/.."
machines=("$@")
[ ${#machines[@]} -gt 0 ] || machines=(virt vexpress)
bash scripts/deps.sh device
if [ ! -x dist/playnook-armhf ] || [ ! -x dist/playnook-store-armhf ]; then bash scripts/release.sh; fi
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target shotdiff playnook-store >/dev/null

# Debian's kernel and busybox for armhf, fetched and unpacked once.
cache=build-board/cache
mkdir -p "$cache"
kpkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null | sed -n 's/.*Depends: \(linux-image-[^:]*\).*/\1/p' | head -n 1)
if [ -z "$kpkg" ]; then apt-get update -qq; kpkg=$(apt-cache depends linux-image-armmp:armhf | sed -n 's/.*Depends: \(linux-image-[^:]*\).*/\1/p' | head -n 1); fi
kdir=$cache/$kpkg
if [ ! -d "$kdir/boot" ] || [ ! -d "$cache/busybox/bin" ]; then
  rm -f "$cache"/*.deb
  (cd "$cache" && apt-get download "$kpkg:armhf" busybox-static:armhf 2>&1) | grep -v '^W: Download is performed unsandboxed' || true
  rm -rf "$kdir" "$cache/busybox"
  dpkg-deb -x "$cache/$kpkg"_*.deb "$kdir"
  dpkg-deb -x "$cache"/busybox-static_*.deb "$cache/busybox"
  rm -f "$cache"/*.deb
fi
kver=${kpkg#linux-image-}
kmods=$kdir/lib/modules/$kver/kernel

out=build-board/run
rm -rf "$out"
mkdir -p "$out"
host_store=build/tools/store/playnook-store
$host_store demo "$out/store" >/dev/null

# The keymap for QEMU's keyboard: arrows, A/B/X/Y keys, Enter for start, Esc for menu.
keymap='{"up": 103, "down": 108, "left": 105, "right": 106, "a": 30, "b": 48, "x": 45, "y": 21,
 "l1": 38, "r1": 19, "select": 57, "start": 28, "menu": 1}'

# The simulator's screens of the same states, from the same executable, the same store and the
# same address (the footer and loading screen show the host).
port=47181
slowport=47182
sim_shots() {
  local store_pid
  mkdir -p "$out/sim-data"
  printf '%s\n' "$keymap" >"$out/sim-data/keymap.json"
  qemu-arm-static dist/playnook-store-armhf serve "$out/store" --port $port >"$out/sim-store.log" 2>&1 &
  store_pid=$!
  for _ in $(seq 100); do grep -q listening "$out/sim-store.log" && break; sleep 0.1; done
  qemu-arm-static dist/playnook-armhf --sim --platform muos --rotate 0 --server "http://127.0.0.1:$port" \
    --data "$out/sim-data" --roms "$out/sim-roms" --boxart "$out/sim-boxart" --shots "$out/sim" \
    --script 'idle wait:500 idle shot:catalog down idle wait:500 idle shot:down' >"$out/sim.log" 2>&1 || {
    cat "$out/sim.log"; kill $store_pid; return 1; }
  kill $store_pid
  wait $store_pid 2>/dev/null || true
}
sim_shots


build_initrd() {  # build_initrd MODULE...
  local root=$out/initrd
  rm -rf "$root"
  mkdir -p "$root"/{bin,app,modules,sdcard/roms,sdcard/boxart,proc,sys,dev,tmp}
  cp "$cache/busybox/bin/busybox" "$root/bin/"
  cp dist/playnook-armhf "$root/app/playnook"
  cp dist/playnook-store-armhf "$root/bin/playnook-store"
  cp -r "$out/store" "$root/store"
  printf '%s\n' "$keymap" >"$root/app/keymap.json"
  local m f
  for m in "$@"; do
    f=$(find "$kmods" -name "$m.ko" | head -n 1)
    [ -n "$f" ] || { echo "board: module $m not found" >&2; exit 1; }
    cp "$f" "$root/modules/"
    echo "$m" >>"$root/modules/order"
  done
  cat >"$root/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r m; do insmod /modules/\$m.ko || echo "BOARD: insmod \$m failed"; done </modules/order
ifconfig lo 127.0.0.1 up
i=0
while [ ! -e /dev/fb0 ] && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
# Keep the kernel's text console off the panel.
for c in /sys/class/vtconsole/vtcon*/bind; do echo 0 >"\$c" 2>/dev/null; done
echo "BOARD: fb0 \$(cat /sys/class/graphics/fb0/virtual_size) \$(cat /sys/class/graphics/fb0/bits_per_pixel) bpp stride \$(cat /sys/class/graphics/fb0/stride 2>/dev/null)"
for d in /sys/class/input/event*; do echo "BOARD: \${d##*/} \$(cat \$d/device/name)"; done
playnook-store serve /store --port $port >/tmp/store.log 2>&1 &
i=0
while ! grep -q listening /tmp/store.log && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
cd /app
# Durations run on the monotonic clock: the controller set-up outlives a wall clock that jumps an
# hour ahead, as a handheld's does when it joins Wi-Fi.
./playnook --platform muos --rotate 0 --calibrate --server http://127.0.0.1:$port >/tmp/cal.log 2>&1 &
cal=\$!
sleep 2
date -s "@\$((\$(date +%s) + 3600))" >/dev/null
sleep 3
if kill -0 \$cal 2>/dev/null; then echo "BOARD: set-up survives a clock step"; else echo "BOARD: set-up ended after a clock step: \$(tail -n 1 /tmp/cal.log)"; fi
kill -TERM \$cal
wait \$cal
./playnook --platform muos --rotate 0 --server http://127.0.0.1:$port --roms /sdcard/roms --boxart /sdcard/boxart >/dev/console 2>&1 &
pn=\$!
echo "BOARD: running"
# The host presses the keys; wait for the install to land.
i=0
while [ ! -s /app/installed.json ] && [ \$i -lt 1800 ]; do sleep 0.1; i=\$((i + 1)); done
sleep 2
# The signal thread sleeps until a signal comes: count its wake-ups over three idle seconds.
sig=
for t in /proc/\$pn/task/*; do [ "\$(cat \$t/comm)" = signals ] && sig=\$t; done
# The loop thread too (the main one): with nothing moving on screen it sleeps until input.
w0=\$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' \$sig/status)
l0=\$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' /proc/\$pn/task/\$pn/status)
sleep 3
w1=\$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' \$sig/status)
l1=\$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' /proc/\$pn/task/\$pn/status)
echo "BOARD: signal thread woke \$((w1 - w0)) times in 3 s"
echo "BOARD: loop thread woke \$((l1 - l0)) times in 3 s"
for f in /sdcard/roms/* /sdcard/boxart/*; do echo "BOARD: file \$f \$(wc -c <"\$f") \$(sha256sum "\$f" | cut -d' ' -f1)"; done
echo "BOARD: ledger \$(cat /app/installed.json | tr -d '\n')"
kill -TERM \$pn
wait \$pn
echo "BOARD: exit \$?"

# A store that sends ROMs slowly: 256 KiB take 16 s.
playnook-store serve /store --port $slowport --rom-rate 16384 >/tmp/slow.log 2>&1 &
i=0
while ! grep -q listening /tmp/slow.log && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
centis() { cut -d' ' -f1 /proc/uptime | tr -d .; }
part_within() {  # part_within FOLDER TENTHS: a partial file has bytes in it
  i=0
  while [ \$i -lt \$2 ]; do
    for f in \$1/*.part; do [ -s "\$f" ] && return 0; done
    sleep 0.1
    i=\$((i + 1))
  done
  return 1
}

# SIGTERM during a download: out within 2 s, no partial file, the ledger as it was.
ledger=\$(cksum </app/installed.json)
./playnook --platform muos --rotate 0 --server http://127.0.0.1:$slowport --roms /sdcard/roms --boxart /sdcard/boxart >/tmp/term.log 2>&1 &
pn=\$!
i=0
while ! grep -q "catalog: " /tmp/term.log && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i + 1)); done
echo "BOARD: term ready"
if part_within /sdcard/roms 600; then
  t0=\$(centis)
  kill -TERM \$pn
  wait \$pn
  rc=\$?
  echo "BOARD: term exit \$rc after \$(((\$(centis) - t0) * 10)) ms"
else
  echo "BOARD: term no download: \$(tail -n 3 /tmp/term.log)"
  kill -TERM \$pn
  wait \$pn
fi
ls /sdcard/roms/*.part >/dev/null 2>&1 && echo "BOARD: term left a partial file"
[ "\$(cksum </app/installed.json)" = "\$ledger" ] && echo "BOARD: term ledger kept"

# Onion's power button stops the process for 30 s during a download and continues it: the
# install completes; /tmp/stay_awake is there while it downloads and gone after.
PLAYNOOK_FIRMWARE_ROOT=/ ./playnook --sim --platform onion --server http://127.0.0.1:$slowport \\
  --data /tmp/stop/data --roms /tmp/stop/roms --boxart /tmp/stop/art --shots /tmp/stop/shots \\
  --script 'idle x wait:35000 idle assert-installed:lantern-maze' >/tmp/stop.log 2>&1 &
pn=\$!
if part_within /tmp/stop/roms 600; then
  [ -e /tmp/stay_awake ] && echo "BOARD: stop stay_awake while downloading"
  kill -STOP \$pn
  sleep 30
  kill -CONT \$pn
fi
wait \$pn
echo "BOARD: stop exit \$?"
[ -e /tmp/stay_awake ] || echo "BOARD: stop stay_awake gone"
grep -q "OK: script passed" /tmp/stop.log || tail -n 5 /tmp/stop.log

# A nearly full card: the error has both figures, nothing is fetched, nothing is lost.
mkdir -p /full
mount -t tmpfs -o size=2m tmpfs /full
mkdir -p /full/roms
dd if=/dev/urandom of=/full/roms/keep.gba bs=1024 count=1024 2>/dev/null
keep=\$(sha256sum </full/roms/keep.gba)
./playnook --sim --platform onion --server http://127.0.0.1:$slowport --data /tmp/full/data \\
  --roms /full/roms --boxart /full/art --shots /tmp/full/shots \\
  --script 'idle x idle assert-screen:error assert-text:"Not enough space on the SD card: Lantern Maze needs" assert-text:"2.2 MB, 1.0 MB free"' >/tmp/full.log 2>&1
echo "BOARD: full exit \$? files \$(ls /full/roms | tr '\\n' ' ')"
[ "\$(sha256sum </full/roms/keep.gba)" = "\$keep" ] && echo "BOARD: full kept"
grep -q "OK: script passed" /tmp/full.log || tail -n 5 /tmp/full.log
echo "BOARD: done"
sleep 600
poweroff -f
INIT
  chmod +x "$root/init"
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$out/initrd.gz"
}

mon() {  # one QEMU monitor command
  printf '%s\n' "$1" | socat - "UNIX-CONNECT:$out/mon.sock" >/dev/null
}
wait_for() {  # wait_for PATTERN SECONDS
  local _
  for _ in $(seq $(($2 * 10))); do
    grep -q "$1" "$out/console.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "board: no '$1' on the console within $2 s" >&2
  tail -n 30 "$out/console.log" >&2
  return 1
}
steady_dump() {  # steady_dump FILE: a screen dump once two in a row are the same
  local _
  mon "screendump $out/a.png -f png"
  for _ in $(seq 60); do
    sleep 1
    mon "screendump $out/b.png -f png"
    sleep 0.2
    if cmp -s "$out/a.png" "$out/b.png"; then mv "$out/b.png" "$1"; return 0; fi
    mv "$out/b.png" "$out/a.png"
  done
  echo "board: the screen did not settle" >&2
  return 1
}

run_machine() {
  local name=$1 qemu_args diff_args=()
  case "$name" in
    virt)
      build_initrd virtio_mmio virtio_dma_buf drm drm_kms_helper drm_shmem_helper virtio-gpu virtio_input evdev
      # shellcheck disable=SC2054  # the commas belong to QEMU's option
      qemu_args=(-M virt,highmem=off -cpu cortex-a15 -m 128M
        -device virtio-gpu-device,xres=640,yres=480 -device virtio-keyboard-device
        -global virtio-mmio.force-legacy=false)
      ;;
    vexpress)
      build_initrd ambakmi evdev
      make_vexpress_dtb
      qemu_args=(-M vexpress-a9 -m 128M -dtb "$out/vexpress.dtb" -global pl041.audiodev=snd0)
      diff_args=(--rgb565)
      ;;
  esac
  echo "board: booting $name"
  rm -f "$out/console.log" "$out/mon.sock"
  qemu-system-arm "${qemu_args[@]}" -audiodev none,id=snd0 -kernel "$kdir/boot/vmlinuz-$kver" -initrd "$out/initrd.gz" \
    -append "console=ttyAMA0 panic=-1 cryptomgr.notests" -nic none -display none -no-reboot \
    -serial "file:$out/console.log" -monitor "unix:$out/mon.sock,server,nowait" &
  local qpid=$!
  # shellcheck disable=SC2064  # the pid is known now
  trap "kill $qpid 2>/dev/null || true" EXIT
  wait_for "BOARD: running" 120
  grep "BOARD: " "$out/console.log" | sed "s/^/  $name: /"
  wait_for "catalog: " 120
  steady_dump "$out/$name-catalog.png"
  build/tools/shotdiff/shotdiff --tolerance 1 "${diff_args[@]}" "$out/$name-catalog.png" "$out/sim/catalog.png"
  mon "sendkey down"
  steady_dump "$out/$name-down.png"
  build/tools/shotdiff/shotdiff --tolerance 1 "${diff_args[@]}" "$out/$name-down.png" "$out/sim/down.png"
  mon "sendkey x"  # install the selected game
  wait_for "BOARD: exit" 300
  # The same again from a slow store, ended by SIGTERM while it downloads.
  wait_for "BOARD: term ready" 120
  mon "sendkey x"
  wait_for "BOARD: done" 600
  grep "BOARD: \(file\|ledger\|exit\|signal\|loop\|set-up\|term\|stop\|full\)" "$out/console.log" | sed "s/^/  $name: /"
  grep -q "BOARD: set-up survives a clock step" "$out/console.log" || {
    echo "board: the controller set-up did not survive a clock step" >&2; return 1; }
  grep -q "BOARD: signal thread woke 0 times" "$out/console.log" || {
    echo "board: the signal thread wakes while idle" >&2; return 1; }
  grep -q "BOARD: loop thread woke 0 times" "$out/console.log" || {
    echo "board: the loop thread wakes while nothing moves" >&2; return 1; }
  local rom
  rom=$(sed -n 's|.*BOARD: file /sdcard/roms/.* [0-9]* \([0-9a-f]\{64\}\).*|\1|p' "$out/console.log" | head -n 1)
  [ -n "$rom" ] || { echo "board: no ROM on the card" >&2; return 1; }
  grep -q "$rom" "$out/store/catalog.json" || { echo "board: the ROM's hash is not the catalog's" >&2; return 1; }
  grep -q 'BOARD: ledger {.*"sha256": *"'"$rom"'"' "$out/console.log" || {
    echo "board: installed.json does not record the ROM" >&2; return 1; }
  grep -q "BOARD: exit 0" "$out/console.log" || { echo "board: playnook did not exit 0" >&2; return 1; }
  local term_ms
  term_ms=$(sed -n 's/.*BOARD: term exit 0 after \([0-9]*\) ms.*/\1/p' "$out/console.log")
  if [ -z "$term_ms" ] || [ "$term_ms" -gt 2000 ]; then
    echo "board: SIGTERM during a download did not end playnook with 0 within 2 s" >&2; return 1
  fi
  grep -q "BOARD: term left a partial file" "$out/console.log" && {
    echo "board: SIGTERM left a partial file" >&2; return 1; }
  grep -q "BOARD: term ledger kept" "$out/console.log" || {
    echo "board: SIGTERM changed installed.json" >&2; return 1; }
  for want in "stop stay_awake while downloading" "stop exit 0" "stop stay_awake gone" \
    "full exit 0 files keep.gba " "full kept"; do
    grep -q "BOARD: $want" "$out/console.log" || { echo "board: no '$want'" >&2; return 1; }
  done
  sleep 1
  mon "screendump $out/$name-exit.png -f png"
  sleep 0.5
  build/tools/shotdiff/shotdiff --black "$out/$name-exit.png"
  mon quit
  wait $qpid 2>/dev/null || true
  trap - EXIT
  echo "board: $name passed"
}

# Debian's vexpress-a9 tree drives the display through an HDMI bridge that the kernel refuses
# on QEMU; give the daughterboard's PL111 a plain 640x480 panel and turn the other one off.
make_vexpress_dtb() {
  dtc -q -I dtb -O dts -o "$out/ca9.dts" "$kdir/usr/lib/linux-image-$kver/vexpress-v2p-ca9.dtb"
  cat >"$out/vexpress.dts" <<'DTS'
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
  dtc -q -I dts -O dtb -o "$out/vexpress.dtb" "$out/vexpress.dts"
}

for m in "${machines[@]}"; do run_machine "$m"; done
