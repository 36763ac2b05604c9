#!/usr/bin/env bash
# Exact instruction counts on the handheld's own instruction set: the armhf build run under QEMU's
# dynamic user-mode emulator as a Cortex-A7, with a plugin that counts what each thread executes
# (bench/arm-count.c, built against the plugin header of Debian's qemu source package; QEMU's own
# bb.c from the same package counts the probe run again as a cross-check). Measures the
# whole-program runs of bench.sh on the loop thread, the start to the first catalog frame, every
# frame of the demo walk, and the per-frame paths of playnook-probe against a plain copy of the
# frame. Writes build-bench/arm-results.md. Figures only: nothing here fails on a number.
# Usage: scripts/bench-arm.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh device bench

# The plugins, against the header of the qemu this machine runs.
src=build-cross/src
qsrc=$src/qemu-plugin
if [ ! -f "$qsrc/include/qemu/qemu-plugin.h" ]; then
  bash scripts/debsrc.sh "$src" qemu
  mkdir -p "$qsrc"
  orig=("$src"/qemu_*.orig.tar.xz)
  tar -xJf "${orig[0]}" -C "$qsrc" --strip-components=1 \
    --wildcards '*/include/qemu/qemu-plugin.h' '*/tests/plugin/bb.c'
fi
mkdir -p build-bench
for p in arm-count:bench/arm-count.c bb:$qsrc/tests/plugin/bb.c; do
  # shellcheck disable=SC2046  # pkg-config's flags are words
  gcc -O2 -shared -fPIC -w -I"$qsrc/include/qemu" $(pkg-config --cflags glib-2.0) \
    -o "build-bench/${p%%:*}.so" "${p#*:}" $(pkg-config --libs glib-2.0)
done
plug=$PWD/build-bench/arm-count.so

# The host's store tool serves; the armhf executables are measured.
b=build-bench
cmake -S . -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLAYNOOK_TESTS=OFF -DPLAYNOOK_BENCH=ON >/dev/null
cmake --build "$b" --target playnook-store playnook-benchdata >/dev/null
PLAYNOOK_CROSS_BENCH=ON bash scripts/cross-build.sh armhf playnook playnook-probe >/dev/null
arm=build-cross/armhf/build
pn=$arm/src/playnook
probe=$arm/bench/playnook-probe
store=$b/tools/store/playnook-store
data=$b/bench/playnook-benchdata
out=$b/arm-run
rm -rf "$out"
mkdir -p "$out"

"$store" demo "$out/store-demo" >/dev/null
for n in 12 500 5000; do "$data" catalog $n "$out/store-$n"; done
# Games of the fields a list shows only: this many fit within the catalog's size limit.
for n in 50000 100000; do "$data" lean $n "$out/store-$n"; done
"$data" long 20 "$out/store-short"
"$data" long 10000 "$out/store-long"
"$data" unbroken 10000 "$out/store-unbroken"
. scripts/lib/store.sh
trap stop_stores EXIT
declare -A url_of
for s in demo 12 500 5000 50000 100000 short long unbroken; do
  serve_store "$store" "$out/store-$s" "$out/serve-$s.log"
  url_of[$s]=$store_url
done

# The address QEMU sees for a function (Thumb symbols carry a set low bit).
addr() {  # addr EXE NAME(
  local a
  a=$(arm-linux-gnueabihf-nm -C "$1" | grep -F " $2" | head -n 1 | cut -d' ' -f1)
  printf '%x' $((0x$a & ~1))
}
render=$(addr "$pn" "pn::render(")
catalog=$(addr "$pn" "pn::drawCatalog(")

# count NAME STORE SCRIPT [FLAGS...]: one simulator run under the counter, frames marked.
count() {
  local name=$1 st=$2 script=$3
  shift 3
  rm -rf "${out:?}/$name"
  qemu-arm -cpu cortex-a7 -plugin "$plug,mark=$render,mark=$catalog" -d plugin -D "$out/$name.count" \
    "$pn" --sim --server "${url_of[$st]}" --data "$out/$name/data" --roms "$out/$name/roms" \
    --boxart "$out/$name/art" "$@" --script "$script" >"$out/$name.log" 2>&1 ||
    echo "  $name: the run failed, see $out/$name.log"
}
loop() { sed -n 's/^thread 0: //p' "$out/$1.count"; }                 # the loop thread's count
all() { sed -n 's/^total: //p' "$out/$1.count"; }                      # every thread's
first() { awk -v a="$catalog" '$1 == "mark" && $2 == a { print $5; exit }' "$out/$1.count"; }
per() { awk -v a="$(loop "$1")" -v b="$(loop "$2")" -v n="$3" 'BEGIN { printf "%d", (a - b) / n }'; }
m() { awk -v v="$1" 'BEGIN { printf "%.2f M", v / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== whole-program runs (armhf, qemu-arm -cpu cortex-a7)"
presses=$(printf 'down %.0s' $(seq 200))
count start demo "assert-screen:loading"
for s in 12 500 5000 short long unbroken; do
  count "base-$s" "$s" "idle assert-screen:catalog"
  count "scroll-$s" "$s" "idle $presses assert-screen:catalog"
done
# A press on each panel the layout grows to.
sizes=(720x480 720x720 1024x768 1280x720)
for z in "${sizes[@]}"; do
  count "base-12-$z" 12 "idle assert-screen:catalog" --size "$z"
  count "scroll-12-$z" 12 "idle $presses assert-screen:catalog" --size "$z"
done
count search-base 5000 "idle y type:1 assert-screen:search"
count search-keys 5000 "idle y type:1 $(printf 'x a %.0s' $(seq 100)) assert-screen:search"
count details-base demo "idle a idle"
count details-frames demo "idle a idle $(printf 'up down %.0s' $(seq 50))"
count first-demo demo "idle assert-screen:catalog"
count first-5000 5000 "idle assert-screen:catalog"
# The demo walk without its screenshots and ledger checks (the simulator's own work, which the
# handheld never does): the loop thread's count from one frame to the next, the messages and
# presses between them included.
grep -v -e '^shot:' -e '^assert-installed' scripts/demo.script >"$out/walk.script"
count walk demo "$(tr '\n' ' ' <"$out/walk.script")"
p12=$(per scroll-12 base-12 200)
p500=$(per scroll-500 base-500 200)
p5000=$(per scroll-5000 base-5000 200)
pshort=$(per scroll-short base-short 200)
plong=$(per scroll-long base-long 200)
punbroken=$(per scroll-unbroken base-unbroken 200)
psearch=$(per search-keys search-base 200)
pdet=$(per details-frames details-base 100)
read -r frames worst worst_at < <(awk -v a="$render" '$1 == "mark" && $2 == a && $3 == 0 {
    if (n++) { d = $4 - last; if (d > max) { max = d; at = n } } last = $4 }
  END { print n, max, at }' "$out/walk.count")

echo "== loop turns at a catalog's arrival, the tabs' first visits and the search"
# A turn: from the handling of a press, of a catalog's arrival or of a search's result to the
# end of the frame drawn for it (SelfUpdate::Shown follows every frame), the messages handled
# meanwhile included.
arrived=$(addr "$pn" "pn::CatalogSync::Arrived(")
button=$(addr "$pn" "pn::App::handleButton(")
searched=$(addr "$pn" "pn::CatalogView::Searched(")
shown=$(addr "$pn" "pn::SelfUpdate::Shown(")
# All, then Featured, New and Installed for the first time, All again, the search opened on it
# and "n" typed (every title has one: the whole list is searched).
turn_script="idle r1 idle r1 idle r1 idle r1 idle y idle type:n idle assert-screen:search"
declare -A turn
for n in 12 5000 50000 100000; do
  name=turns-$n
  rm -rf "${out:?}/$name"
  qemu-arm -cpu cortex-a7 -plugin "$plug,mark=$arrived,mark=$button,mark=$searched,mark=$shown" \
    -d plugin -D "$out/$name.count" "$pn" --sim --server "${url_of[$n]}" --data "$out/$name/data" \
    --roms "$out/$name/roms" --boxart "$out/$name/art" --script "$turn_script" >"$out/$name.log" 2>&1 ||
    echo "  $name: the run failed, see $out/$name.log"
  # LABEL COUNT a turn, in order; a press's turn begins at its first event.
  awk -v arr="$arrived" -v btn="$button" -v sr="$searched" -v end="$shown" '$1 == "mark" && $3 == 0 {
      if ($2 == end) { if (label != "") print label, $4 - start; label = "" }
      else if (label == "") { label = $2 == arr ? "arrival" : $2 == btn ? "press" : "searched"; start = $4 }
    }' "$out/$name.count" >"$out/$name.turns"
  pick() { awk -v l="$1" -v k="$2" '$1 == l && ++n == k { print $2 }' "$out/$name.turns"; }
  turn[arrival-$n]=$(pick arrival 1)
  turn[featured-$n]=$(pick press 1)
  turn[new-$n]=$(pick press 2)
  turn[installed-$n]=$(pick press 3)
  turn[search-$n]=$(pick press 5)
  turn[key-$n]=$(awk '$1 == "press" { v = $2 } END { print v }' "$out/$name.turns")
  turn[result-$n]=$(pick searched 1)
done
cell() {  # cell VALUE: the count and its ratio to a press at 12 games
  if [ -z "$1" ]; then echo "none"; else echo "$(m "$1") ($(ratio "$1" "$p12")×)"; fi
}

echo "== per-frame paths (playnook-probe)"
paddr=$(addr "$probe" "probe_mark")
qemu-arm -cpu cortex-a7 -plugin "$plug,mark=$paddr" -d plugin -D "$out/probe.count" "$probe" \
  "$out/store-5000/catalog.json" >"$out/probe.out"
qemu-arm -cpu cortex-a7 -plugin "$PWD/$b/bb.so,inline=on" -d plugin -D "$out/probe-bb.count" \
  "$probe" "$out/store-5000/catalog.json" >/dev/null
# NAME RUNS BYTES per case, then the counts at its two marks.
declare -A probe_ir probe_bytes
while read -r name runs bytes before after; do
  probe_ir[$name]=$(((after - before) / runs))
  probe_bytes[$name]=$bytes
done < <(paste -d' ' "$out/probe.out" <(awk '$1 == "mark" { printf "%s%s", $4, (++n % 2 ? " " : "\n") }' "$out/probe.count"))
copy=${probe_ir[copy]}
bb_total=$(sed -n 's/.*insns: *\([0-9]*\).*/\1/p' "$out/probe-bb.count")

{
  echo "| figure | ARM instructions | ratio |"
  echo "|---|---|---|"
  echo "| start to the first frame (every thread) | $(m "$(all start)") | |"
  echo "| a \`down\` press on the loop thread, 12 games | $(m "$p12") | 1 |"
  for z in "${sizes[@]}"; do
    pz=$(per "scroll-12-$z" "base-12-$z" 200)
    echo "| the same at ${z/x/×} | $(m "$pz") | $(ratio "$pz" "$p12") × at 640×480 |"
  done
  echo "| the same, 500 games | $(m "$p500") | $(ratio "$p500" "$p12") × 12 games |"
  echo "| the same, 5000 games | $(m "$p5000") | $(ratio "$p5000" "$p12") × 12 games |"
  echo "| a keystroke in the search, 5000 games | $(m "$psearch") | $(ratio "$psearch" "$p5000") × a press |"
  echo "| a press, 10,000-character titles | $(m "$plong") | $(ratio "$plong" "$pshort") × 20 characters |"
  echo "| a press, 10,000-character titles without a blank | $(m "$punbroken") | $(ratio "$punbroken" "$pshort") × 20 characters |"
  echo "| a details frame (press and frame) | $(m "$pdet") | |"
  echo "| the costliest turn of the loop in the demo walk ($frames frames; frame $worst_at) | $(m "$worst") | $(ratio "$worst" "$p12") × a press |"
  echo "| start to the first catalog frame, demo store (every thread) | $(m "$(first first-demo)") | |"
  echo "| start to the first catalog frame, 5000 games (every thread) | $(m "$(first first-5000)") | |"
  echo "| decoding the 5000-game catalog ($(awk -v b="${probe_bytes[decode]}" 'BEGIN { printf "%.1f MB", b / 1e6 }')) | $(m "${probe_ir[decode]}") | $(awk -v a="${probe_ir[decode]}" -v b="${probe_bytes[decode]}" 'BEGIN { printf "%.1f", a / b }') a byte |"
  echo "| \`memcpy\` of the 640×480 frame | $(m "$copy") | 1 |"
  for c in present-32-0 present-32-180 present-32-90 present-32-270 present-16-0 present-16-180 present-16-90 present-16-270; do
    echo "| \`Mem.Present\` ${c#present-} | $(m "${probe_ir[$c]}") | $(ratio "${probe_ir[$c]}" "$copy") × \`memcpy\` |"
  done
  for size in 720x480 720x720 1024x768 1280x720; do
    c=${probe_ir[$size-copy]}
    echo "| \`memcpy\` of the $size frame | $(m "$c") | 1 |"
    for r in 32-0 32-180 32-90 32-270 16-0 16-180 16-90 16-270; do
      echo "| \`Mem.Present\` $size $r | $(m "${probe_ir[$size-$r]}") | $(ratio "${probe_ir[$size-$r]}" "$c") × \`memcpy\` |"
    done
    for bits in 32 16; do
      echo "| \`Mem.Present\` of the 640×480 frame fitted onto $size, $bits bpp | $(m "${probe_ir[$size-fit-$bits]}") | $(ratio "${probe_ir[$size-fit-$bits]}" "$c") × \`memcpy\` |"
    done
  done
  echo "| dimming the whole frame; a rounded rectangle; a line of text; wrapping 2000 characters | $(m "${probe_ir[dim]}"); $(m "${probe_ir[roundrect]}"); $(m "${probe_ir[textline]}"); $(m "${probe_ir[wrap]}") | |"
  echo "| a face at a new size with its first glyph; a glyph more | $(m "${probe_ir[new-face]}"); $(m "${probe_ir[new-glyph]}") | |"
  echo "| the probe run counted by QEMU's bb.c against bench/arm-count.c | $bb_total | $(ratio "$bb_total" "$(all probe)") |"
  echo
  echo "Loop turns of the loop thread (ratio to a \`down\` press at 12 games; 50,000 and 100,000: games of"
  echo "the listed fields only, to stay within the catalog's size limit):"
  echo
  echo "| loop turn | 12 games | 5,000 | 50,000 | 100,000 |"
  echo "|---|---|---|---|---|"
  for row in "arrival:the catalog's arrival" "featured:Featured, first visit" "new:New, first visit" \
    "installed:Installed, first visit" "search:opening the search" "key:a keystroke (\"n\")" \
    "result:the keystroke's result, narrowed in a job"; do
    k=${row%%:*}
    echo "| ${row#*:} | $(cell "${turn[$k-12]}") | $(cell "${turn[$k-5000]}") | $(cell "${turn[$k-50000]}") | $(cell "${turn[$k-100000]}") |"
  done
} | tee "$b/arm-results.md"
echo "results in $b/arm-results.md"
