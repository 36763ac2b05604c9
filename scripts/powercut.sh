#!/usr/bin/env bash
# Power cuts on the emulated ARM board: the card is a FAT32 image on a virtio disk; the board runs
# a workload (installs, updates under the same and a new name, deletes, update all, pictures kept
# and evicted, the kept catalog replaced) and QEMU is killed at a moment drawn from the seed,
# losing what the guest had not yet written to the image. Then `fsck.fat -n` on the image (its
# findings recorded), a second boot on the same image where PlayNook starts once (its recovery
# runs), and the check of the card (playnook-cardcheck). Each cut starts from a blank card.
# Usage: scripts/powercut.sh [CUTS] [SEED]   CUTS cuts from seed SEED on (default 4 from 1); a
# failure prints its seed: `scripts/powercut.sh 1 SEED` replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
cuts=${1:-4}
first=${2:-1}
bash scripts/deps.sh device
if [ ! -x dist/playnook-armhf ] || [ ! -x dist/playnook-store-armhf ]; then bash scripts/release.sh; fi
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target playnook-store playnook-cardcheck >/dev/null
. scripts/lib/board.sh

out=build-board/powercut
rm -rf "$out"
mkdir -p "$out"
build/tools/store/playnook-store demo "$out/demo" >/dev/null
build/tools/cardcheck/playnook-cardcheck stores "$out/demo" "$out/stores"

root=$out/initrd
mkdir -p "$root"/{bin,app,proc,sys,dev,tmp,mnt,scripts}
cp "$bdir/bin/busybox" "$root/bin/"
cp dist/playnook-armhf "$root/app/playnook"
cp dist/playnook-store-armhf "$root/bin/playnook-store"
# A picture budget of 1 MiB: the workload's covers overflow it, so pictures are evicted too. The
# knulli row has no buttons of its own: Onion's, so that no controller set-up comes first.
cat >"$root/app/playnook.json" <<'EOF2'
{"cache_mib": 1, "keymap": {"up": 103, "down": 108, "left": 105, "right": 106, "a": 57, "b": 29,
 "x": 42, "y": 56, "l1": 18, "r1": 20, "l2": 15, "r2": 14, "select": 97, "start": 28, "menu": 1}}
EOF2
cp -r "$out/stores" "$root/stores"
cp scripts/powercut/*.script "$root/scripts/"
board_modules "$root" virtio_mmio virtio_blk fat vfat nls_cp437 nls_ascii nls_utf8
install -m 0755 scripts/board/powercut "$root/init"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$out/initrd.gz"

# The blank card: FAT32 as a handheld's card is formatted, with the firmware's folders, and the
# front end's list of games with two entries edited by hand.
truncate -s 64M "$out/blank.img"
mkfs.fat -F 32 -n SDCARD "$out/blank.img" >/dev/null
mmd -i "$out/blank.img" ::/App ::/App/PlayNook ::/Roms ::/Roms/GBA ::/Roms/GBA/Imgs
build/tools/cardcheck/playnook-cardcheck gamelist "$out/gamelist.xml"
mcopy -i "$out/blank.img" "$out/gamelist.xml" ::/Roms/GBA/gamelist.xml

# The workload's length on this board (measured: the three steps end within it); cut moments are
# drawn uniformly from it, so a few fall after it, on an idle board.
span_ms=${PLAYNOOK_POWERCUT_SPAN_MS:-24000}

boot() {  # boot FOLDER LOG ARGS: the board on FOLDER/card.img, its pid in $qpid
  qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -m 128M -kernel "$kdir/boot/vmlinuz-$kver" \
    -initrd "$out/initrd.gz" -append "console=ttyAMA0 panic=-1 cryptomgr.notests $3" \
    -drive "file=$1/card.img,format=raw,if=none,id=card,cache=unsafe,throttling.iops-total=200,throttling.bps-write=8388608" \
    -device virtio-blk-device,drive=card -global virtio-mmio.force-legacy=false \
    -nic none -display none -no-reboot -serial "file:$1/$2" &
  qpid=$!
}
wait_line() {  # wait_line FILE PATTERN SECONDS
  local _
  for _ in $(seq $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
fsck_says() {  # fsck_says IMAGE: the kinds of what fsck.fat -n finds, on one line ("clean")
  local line kinds=()
  while IFS= read -r line; do
    case "$line" in
      "fsck.fat "* | *" files, "*" clusters" | "" | "Leaving filesystem unchanged." | \
        "There are differences between boot sector and its backup." | "This is mostly harmless."* | \
        *"Not automatically fixing this." | *"Using first FAT." | *"Auto-correcting." | \
        *"Automatically removing dirty bit." | "  65:01/00") ;;  # offset 65: the dirty bit
      "Dirty bit is set."*) kinds+=("dirty bit") ;;
      "FATs differ"*) kinds+=("FATs differ") ;;
      "Reclaimed "*" unused cluster"*) kinds+=("lost clusters") ;;
      "Free cluster summary wrong"*) kinds+=("free count wrong") ;;
      *) kinds+=("$(sed 's/[0-9][0-9]*/N/g; s/^ *//' <<<"$line")") ;;
    esac
  done < <(fsck.fat -n "$1" 2>&1 || true)
  if [ ${#kinds[@]} -eq 0 ]; then echo clean; return; fi
  local joined
  joined=$(IFS=,; echo "${kinds[*]}")
  echo "${joined//,/, }"
}
card_copy() {  # card_copy IMAGE FOLDER: the files of the image, read by mtools
  mkdir -p "$2"
  MTOOLS_SKIP_CHECK=1 mcopy -s -n -Q -i "$1" '::/*' "$2/" 2>/dev/null || true
}

one_cut() {  # one_cut SEED: prints one line, "ok" or "FAIL"
  local seed=$1
  local d=$out/cut-$seed delay where store fsck1 fsck2 verdict
  mkdir -p "$d"
  cp "$out/blank.img" "$d/card.img"
  RANDOM=$seed
  delay=$(((RANDOM * 32768 + RANDOM) % span_ms))
  boot "$d" work.log "pnmode=work"
  if ! wait_line "$d/work.log" "BOARD: work" 120; then
    kill -9 $qpid 2>/dev/null || true
    echo "seed $seed FAIL: the board did not start its workload"
    return
  fi
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill -9 $qpid
  wait $qpid 2>/dev/null || true
  fsck1=$(fsck_says "$d/card.img")
  card_copy "$d/card.img" "$d/cut"
  where=$(build/tools/cardcheck/playnook-cardcheck where "$d/cut" "$d/work.log")
  grep -q "BOARD: work done" "$d/work.log" && where=idle
  store=$(sed -n 's/^BOARD: step \([ab]\) .*/\1/p' "$d/work.log" | tail -n 1)
  boot "$d" check.log "pnmode=check pnstore=${store:-a}"
  local i=0
  while kill -0 $qpid 2>/dev/null && [ $i -lt 1800 ]; do sleep 0.1; i=$((i + 1)); done
  kill -9 $qpid 2>/dev/null || true
  wait $qpid 2>/dev/null || true
  fsck2=$(fsck_says "$d/card.img")
  card_copy "$d/card.img" "$d/card"
  build/tools/cardcheck/playnook-cardcheck check "$d/card" "$out/stores" "$d/check.log" "$d/cut" >>"$d/check.txt" || true
  grep -q "BOARD: unmounted" "$d/check.log" || echo "FAULT: the start did not end (see $d/check.log)" >>"$d/check.txt"
  if grep -q '^FAULT' "$d/check.txt"; then verdict=FAIL; else verdict=ok; fi
  printf 'seed %s %s: cut at %d ms (%s); fsck after the cut: %s; after the start: %s\n' \
    "$seed" "$verdict" "$delay" "$where" "$fsck1" "$fsck2"
  if [ $verdict = FAIL ]; then
    grep '^FAULT' "$d/check.txt" | sed 's/^/    /'
    echo "    replay: scripts/powercut.sh 1 $seed"
  fi
}

# Two boards at a time, one per core.
results=$out/results
: >"$results"
running=0
for seed in $(seq "$first" $((first + cuts - 1))); do
  if [ $running -ge 2 ]; then wait -n || true; running=$((running - 1)); fi
  one_cut "$seed" >>"$results" &
  running=$((running + 1))
done
wait
sort -n -k2 "$results"
echo "== where the cuts fell"
sed -n 's/.*cut at [0-9]* ms (\([^)]*\)).*/\1/p' "$results" | sort | uniq -c
echo "== fsck.fat -n after the cut"
sed -n 's/.*fsck after the cut: \(.*\); after the start.*/\1/p' "$results" | sort | uniq -c
failed=$(grep -c ' FAIL' "$results" || true)
echo "powercut: $cuts cuts, $failed failed"
[ "$failed" = 0 ]
