#!/usr/bin/env bash
# Measures PlayNook on this machine: the Google Benchmark cases of playnook-bench (drawing,
# presenting, frames, network start-up), then whole-program runs of the simulator against local
# stores, each as CPU time and peak memory (/usr/bin/time) and as instructions (callgrind), and a
# 256 MiB install against curl -o followed by sha256sum. Writes build-bench/results.md. Then the
# same kinds of figures as exact ARM instruction counts of the armhf build (scripts/bench-arm.sh,
# build-bench/arm-results.md). Figures only: nothing here fails on a number.
# Usage: scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh bench
b=build-bench
cmake -S . -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLAYNOOK_TESTS=OFF -DPLAYNOOK_BENCH=ON >/dev/null
cmake --build "$b" --target playnook playnook-store playnook-bench playnook-benchdata
out=$b/run
rm -rf "$out"
mkdir -p "$out"
pn=$b/src/playnook
store=$b/tools/store/playnook-store
data=$b/bench/playnook-benchdata

echo "== microbenchmarks"
"$b/bench/playnook-bench" --benchmark_out="$out/bench.json" --benchmark_out_format=json \
  --benchmark_min_time=0.5 | tee "$out/bench.txt"

echo "== stores"
"$store" demo "$out/store-demo" >/dev/null
for n in 12 500 5000; do "$data" catalog $n "$out/store-$n"; done
"$data" long 20 "$out/store-short"
"$data" long 10000 "$out/store-long"
"$data" tiny 28000000 "$out/store-tiny"
"$data" rom 256 "$out/store-rom"

. scripts/lib/store.sh
trap stop_stores EXIT
serve() {  # serve NAME [--cert F --key F]: the store's URL in $url
  local name=$1
  shift
  serve_store "$store" "$out/store-$name" "$out/serve-$name.log" "$@"
  url=$store_url
}

# A test CA for the HTTPS runs, trusted next to the system's roots inside a private mount.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/ca.key" -out "$out/ca.pem" -days 30 \
  -subj /CN=PlayNook-bench-CA 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$out/leaf.key" -out "$out/leaf.csr" \
  -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$out/leaf.ext"
openssl x509 -req -in "$out/leaf.csr" -CA "$out/ca.pem" -CAkey "$out/ca.key" -CAcreateserial \
  -out "$out/leaf.pem" -days 30 -extfile "$out/leaf.ext" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$out/ca.pem" >"$out/roots.pem"
# shellcheck disable=SC2016  # expanded by the inner shell
with_roots=(unshare -m sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' "$out/roots.pem")

declare -A url_of
for s in demo 12 500 5000 short long tiny rom; do serve $s; url_of[$s]=$url; done
# The 256 MiB ROM again, sent at 200 KB/s: a download that runs through a whole script.
ln -sfn "store-rom" "$out/store-rom-slow"
serve rom-slow --rom-rate 200000
url_of[rom-slow]=$url
# The demo store signed by its publisher, read by a handheld that asks for the signature.
cp -r "$out/store-demo" "$out/store-demo-signed"
rm -f "$out/signing.key"
"$store" keygen "$out/signing.key" >"$out/signing.pub"
"$store" sign "$out/store-demo-signed" --key "$out/signing.key" >/dev/null
printf '{"store_keys": ["%s"]}\n' "$(cat "$out/signing.pub")" >"$out/signed.json"
serve demo-signed
url_of[demo-signed]=$url
cp -r "$out/store-demo" "$out/store-demo-tls"
serve demo-tls --cert "$out/leaf.pem" --key "$out/leaf.key"
url_of[demo-tls]=$url

# Two catalog requests over one kept-alive connection against one request, the median of 9 runs
# each (curl reuses the connection for a second URL).
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
one=$(for _ in $(seq 9); do
  curl -s -o /dev/null -w '%{time_total}\n' "${url_of[demo]}/api/v1/catalog"
done | median)
two=$(for _ in $(seq 9); do
  curl -s -o /dev/null -o /dev/null -w '%{time_total}\n' "${url_of[demo]}/api/v1/catalog" \
    "${url_of[demo]}/api/v1/catalog" | awk '{ s += $1 } END { print s }'
done | median)

# callgrind counts every byte that a "rep movsb" copies as one instruction, which makes the
# frame's one large copy look 30 times its cost; glibc then copies with vector instructions, as
# the handheld's does, and each is counted once.
tunables=GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=2147483647

# sim NAME STORE SCRIPT: CPU seconds, peak KiB and instructions of one simulator run.
declare -A cpu rss ir elapsed
sim() {
  local name=$1 st=$2 script=$3 tls=${4:-}
  local args=(--sim --server "${url_of[$st]}" --data "$out/$name/data" --roms "$out/$name/roms"
    --boxart "$out/$name/art" --shots "$out/$name/shots" --script "$script")
  local wrap=()
  if [ -n "$tls" ]; then
    wrap=("${with_roots[@]}")
  fi
  rm -rf "${out:?}/$name"
  /usr/bin/time -f '%U %S %M %e' -o "$out/$name.time" "${wrap[@]}" "$pn" "${args[@]}" >"$out/$name.log" 2>&1 ||
    echo "  $name: the run failed, see $out/$name.log"
  local user sys peak secs
  read -r user sys peak secs <"$out/$name.time"
  elapsed[$name]=$secs
  cpu[$name]=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  rss[$name]=$peak
  if [ -z "${5:-}" ]; then
    rm -rf "${out:?}/$name"
    "${wrap[@]}" env "$tunables" valgrind --tool=callgrind --callgrind-out-file="$out/$name.cg" "$pn" "${args[@]}" \
      >/dev/null 2>&1 || true
    ir[$name]=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/$name.cg" | head -n 1)
  fi
  echo "  $name: cpu ${cpu[$name]} s, peak ${rss[$name]} KiB, ${ir[$name]:-?} instructions"
}

echo "== whole-program runs"
presses=$(printf 'down %.0s' $(seq 500))
sim start demo "assert-screen:loading"
# The same without the dynamic loader and static constructors, which the static handheld
# executable does not run: only what main does.
rm -rf "${out:?}/start-main"
env "$tunables" valgrind --tool=callgrind --toggle-collect=main --callgrind-out-file="$out/start-main.cg" "$pn" \
  --sim --server "${url_of[demo]}" --data "$out/start-main/data" --roms "$out/start-main/roms" \
  --boxart "$out/start-main/art" --script "assert-screen:loading" >/dev/null 2>&1 || true
ir[start-main]=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/start-main.cg" | head -n 1)
sim start-idle-http demo "idle assert-screen:catalog"
sim start-idle-https demo-tls "idle assert-screen:catalog" tls
# The same two as the static handheld executable runs them: every symbol bound at load (no
# lazy binding during the run), and only what main and the worker threads execute.
for p in http https; do
  st=demo wrap=()
  if [ $p = https ]; then
    st=demo-tls
    wrap=("${with_roots[@]}")
  fi
  rm -rf "${out:?}/static-$p"
  "${wrap[@]}" env "$tunables" LD_BIND_NOW=1 valgrind --tool=callgrind --toggle-collect=main \
    --toggle-collect=start_thread --callgrind-out-file="$out/static-$p.cg" "$pn" --sim \
    --server "${url_of[$st]}" --data "$out/static-$p/data" --roms "$out/static-$p/roms" \
    --boxart "$out/static-$p/art" --script "idle assert-screen:catalog" >/dev/null 2>&1 || true
  ir[static-$p]=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/static-$p.cg" | head -n 1)
done
# What verifying a signed catalog adds, unsigned against signed, medians of five. The loading
# screen redraws every 250 ms of wall time, and valgrind makes a start some fifty times longer:
# its frames are left out of both, or they would measure valgrind's speed. What the catalog
# frames show (a thumbnail or its placeholder) still depends on when the pictures arrive, so the
# verification's own share is given beside it.
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
for p in plain signed; do
  st=demo conf=() runs=()
  if [ $p = signed ]; then
    st=demo-signed
    conf=(--config "$out/signed.json")
  fi
  for i in 1 2 3 4 5; do
    rm -rf "${out:?}/verify-$p"
    env "$tunables" LD_BIND_NOW=1 valgrind --tool=callgrind --toggle-collect=main \
      --toggle-collect=start_thread '--toggle-collect=pn::drawLoading*' \
      --callgrind-out-file="$out/verify-$p.cg" "$pn" --sim "${conf[@]}" --server "${url_of[$st]}" \
      --data "$out/verify-$p/data" --roms "$out/verify-$p/roms" --boxart "$out/verify-$p/art" \
      --script "idle assert-screen:catalog" >/dev/null 2>&1 || true
    runs+=("$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/verify-$p.cg" | head -n 1)")
    if [ $p = signed ] && [ $i = 1 ]; then
      ir[verify-own]=$(callgrind_annotate --inclusive=yes "$out/verify-$p.cg" 2>/dev/null |
        sed -n 's/^ *\([0-9,]*\) .*pn::VerifySignature(.*/\1/p' | head -n 1 | tr -d ,)
    fi
  done
  ir[verify-$p]=$(median "${runs[@]}")
done
for s in 12 500 5000 short long; do
  sim "base-$s" "$s" "idle assert-screen:catalog"
  sim "scroll-$s" "$s" "idle $presses assert-screen:catalog"
done
# Keystrokes in the search of 5000 games: a digit deleted and typed again, 500 times.
sim search-base-5000 5000 "idle y type:1 assert-screen:search"
sim search-keys-5000 5000 "idle y type:1 $(printf 'x a %.0s' $(seq 250)) assert-screen:search"
# A start that shows the catalog kept on the card by an earlier run, up to its first frame: the
# loop thread (reading, checking and decoding the kept catalog, drawing) and whatever the worker
# threads did meanwhile (asking the store, reading the kept pictures).
kept() {  # kept NAME STORE
  local args=(--sim --server "${url_of[$2]}" --data "$out/$1/data" --roms "$out/$1/roms"
    --boxart "$out/$1/art" --shots "$out/$1/shots")
  rm -rf "${out:?}/$1"
  "$pn" "${args[@]}" --script "idle" >/dev/null 2>&1 || true
  /usr/bin/time -f '%U %S %M %e' -o "$out/$1.time" "$pn" "${args[@]}" \
    --script "assert-screen:catalog" >/dev/null 2>&1 || true
  read -r _ _ rss[$1] _ <"$out/$1.time"
  env "$tunables" valgrind --tool=callgrind --toggle-collect=main --toggle-collect=start_thread \
    --callgrind-out-file="$out/$1.cg" "$pn" "${args[@]}" --script "assert-screen:catalog" \
    >/dev/null 2>&1 || true
  ir[$1]=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/$1.cg" | head -n 1)
  echo "  $1: peak ${rss[$1]} KiB, ${ir[$1]:-?} instructions"
}
kept kept-demo demo
kept kept-5000 5000
sim details-base demo "idle a idle"
sim details-frames demo "idle a idle $(printf 'up down %.0s' $(seq 50))"
# Presses while that slow download runs in the background, against the same presses with nothing
# running: only what the loop thread does (handling messages and drawing frames) is counted.
loop_ir() {  # loop_ir NAME SCRIPT
  rm -rf "${out:?}/$1"
  env "$tunables" valgrind --tool=callgrind --toggle-collect='pn::App::Handle*' \
    --toggle-collect='pn::App::Frame*' --callgrind-out-file="$out/$1.cg" "$pn" --sim \
    --server "${url_of[rom-slow]}" --data "$out/$1/data" --roms "$out/$1/roms" \
    --boxart "$out/$1/art" --script "$2" >/dev/null 2>&1 || true
  ir[$1]=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/$1.cg" | head -n 1)
}
loop_ir idle-presses "idle $presses"
loop_ir idle-base "idle"
loop_ir dl-presses "idle x wait:1000 y $presses"
loop_ir dl-base "idle x wait:1000 y"
sim tiny tiny "idle" "" nocg
sim install rom "idle x idle assert-screen:done" "" nocg
# Its instructions, the whole run's, per MiB received.
rm -rf "${out:?}/install"
env "$tunables" valgrind --tool=callgrind --callgrind-out-file="$out/install.cg" "$pn" --sim \
  --server "${url_of[rom]}" --data "$out/install/data" --roms "$out/install/roms" \
  --boxart "$out/install/art" --script "idle x idle assert-screen:done" >/dev/null 2>&1 || true
ir[install]=$(sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out/install.cg" | head -n 1)
/usr/bin/time -f '%U %S %M %e' -o "$out/peer.time" sh -c \
  "curl -s -o '$out/peer.gba' '${url_of[rom]}/api/v1/games/game-00000/rom' && sha256sum '$out/peer.gba' >/dev/null"
read -r _ _ peer_rss peer_s <"$out/peer.time"
install_s=${elapsed[install]}

per() { awk -v a="${ir[$1]}" -v b="${ir[$2]}" -v n="$3" 'BEGIN { printf "%d", (a - b) / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
bench_ns() {  # the CPU time of one Google Benchmark case, in ns
  sed -n "s|^$1 *[0-9.]* ns *\([0-9.]*\) ns.*|\1|p" "$out/bench.txt" | head -n 1
}
p12=$(per scroll-12 base-12 500)
# The frame alone: what drawing costs (the states it shows taken, the frame drawn, the work it
# asks for started), inclusive, per press.
render_ir() { callgrind_annotate --inclusive=yes "$out/$1.cg" 2>/dev/null |
  sed -n 's/^ *\([0-9,]*\) .*pn::App::Frame().*/\1/p' | head -n 1 | tr -d ,; }
frame12=$(awk -v a="$(render_ir scroll-12)" -v b="$(render_ir base-12)" 'BEGIN { printf "%d", (a - b) / 500 }')
p500=$(per scroll-500 base-500 500)
p5000=$(per scroll-5000 base-5000 500)
psearch=$(per search-keys-5000 search-base-5000 500)
pshort=$(per scroll-short base-short 500)
plong=$(per scroll-long base-long 500)
pdet=$(per details-frames details-base 100)
pidle=$(per idle-presses idle-base 500)
pdl=$(per dl-presses dl-base 500)
copy=$(bench_ns BM_PlainCopy/640/480)
{
  echo "| figure | value | ratio |"
  echo "|---|---|---|"
  echo "| instructions from start to the first frame | ${ir[start]} | |"
  echo "| the same, in main only (no dynamic loader) | ${ir[start-main]} | |"
  echo "| instructions per \`down\` press, 12 games | $p12 | 1 |"
  echo "| instructions per \`down\` press, 500 games | $p500 | $(ratio "$p500" "$p12") × 12 games |"
  echo "| instructions per \`down\` press, 5000 games | $p5000 | $(ratio "$p5000" "$p12") × 12 games |"
  echo "| instructions per keystroke in the search, 5000 games | $psearch | $(ratio "$psearch" "$p5000") × a \`down\` press |"
  echo "| instructions per press, 10,000-character titles | $plong | $(ratio "$plong" "$pshort") × 20 characters |"
  echo "| instructions per catalog frame (\`App::Frame\`: the install states it shows taken, the frame drawn, its fetches started), 12 games | $frame12 | |"
  echo "| instructions per details frame (press and frame) | $pdet | |"
  echo "| instructions per \`down\` press on the loop thread, nothing running | $pidle | 1 |"
  echo "| the same while a ROM downloads in the background | $pdl | $(ratio "$pdl" "$pidle") × nothing running |"
  echo "| CPU to start and show the demo catalog, HTTP | ${cpu[start-idle-http]} s | 1 |"
  echo "| CPU to start and show the demo catalog, HTTPS | ${cpu[start-idle-https]} s | $(ratio "${cpu[start-idle-https]}" "${cpu[start-idle-http]}") × HTTP |"
  echo "| instructions to start and show the demo catalog, HTTP | ${ir[start-idle-http]} | 1 |"
  echo "| instructions to start and show the demo catalog, HTTPS | ${ir[start-idle-https]} | $(ratio "${ir[start-idle-https]}" "${ir[start-idle-http]}") × HTTP |"
  echo "| the same, HTTP, bound at load, main and worker threads only | ${ir[static-http]} | 1 |"
  echo "| the same, HTTPS, bound at load, main and worker threads only | ${ir[static-https]} | $(ratio "${ir[static-https]}" "${ir[static-http]}") × HTTP |"
  echo "| the same, HTTP, loading-screen frames left out, median of 5 | ${ir[verify-plain]} | 1 |"
  echo "| the same, a signed catalog verified (\`store_keys\`) | ${ir[verify-signed]} | $(awk -v a="${ir[verify-signed]}" -v b="${ir[verify-plain]}" 'BEGIN { printf "%+.1f %%", (a / b - 1) * 100 }') |"
  echo "| of which the verification (\`VerifySignature\`, inclusive) | ${ir[verify-own]:-?} | $(awk -v a="${ir[verify-own]:-0}" -v b="${ir[verify-plain]}" 'BEGIN { printf "%.1f %%", a / b * 100 }') of the unsigned start |"
  echo "| instructions from start to the first catalog frame, kept catalog, demo store | ${ir[kept-demo]} | $(ratio "${ir[kept-demo]}" "${ir[start-idle-http]}") × a start that fetches it |"
  echo "| the same, 5000 games | ${ir[kept-5000]} | $(ratio "${ir[kept-5000]}" "${ir[base-5000]}") × a start that fetches it |"
  echo "| peak memory, 12 games | $((rss[base-12] / 1024)) MiB | |"
  echo "| peak memory, 5000 games ($(($(stat -c %s "$out/store-5000/catalog.json") / 1000000)) MB of JSON) | $((rss[base-5000] / 1024)) MiB | |"
  echo "| peak memory, a second start (the kept catalog, to its first frame), demo store / 5000 games | $((rss[kept-demo] / 1024)) MiB / $((rss[kept-5000] / 1024)) MiB | |"
  echo "| peak memory, 28 MB of empty game objects | $((rss[tiny] / 1024)) MiB | $(grep -o 'catalog: .*' "$out/tiny.log" | head -n 1) |"
  for case in "BM_Present/32/0" "BM_Present/16/0" "BM_Present/32/90" "BM_Present/16/90" "BM_Present/32/270" "BM_Present/16/180"; do
    v=$(bench_ns "$case/640/480/640/480")
    echo "| \`Mem.Present\` $case | $v ns | $(ratio "$v" "$copy") × plain copy |"
  done
  # The larger panels, a frame of their size and the 640x480 frame fitted onto them.
  for size in 720/480 720/720 1024/768 1280/720; do
    c=$(bench_ns "BM_PlainCopy/$size")
    for case in "BM_Present/32/0" "BM_Present/32/90" "BM_Present/16/90"; do
      v=$(bench_ns "$case/$size/$size")
      echo "| \`Mem.Present\` $case at ${size/\//x} | $v ns | $(ratio "$v" "$c") × plain copy |"
    done
    v=$(bench_ns "BM_Present/32/0/$size/640/480")
    echo "| \`Mem.Present\` of the 640x480 frame fitted onto ${size/\//x} | $v ns | $(ratio "$v" "$c") × plain copy |"
  done
  echo "| install of a 256 MiB ROM (elapsed) | $install_s s, peak $((rss[install] / 1024)) MiB, $(awk -v a="${ir[install]}" 'BEGIN { printf "%.1f M", a / 256 / 1e6 }') instructions per MiB received | $(ratio "$install_s" "$peer_s") × curl + sha256sum |"
  echo "| curl -o then sha256sum (elapsed) | $peer_s s, peak $((peer_rss / 1024)) MiB | 1 |"
  echo "| two catalog requests over one connection to playnook-store serve | $(awk -v t="$two" 'BEGIN { printf "%.2f", t * 1000 }') ms | $(ratio "$two" "$one") × one request ($(awk -v t="$one" 'BEGIN { printf "%.2f", t * 1000 }') ms) |"
} | tee "$out/../results.md"
echo "results in $b/results.md"

echo "== on the handheld's instruction set"
bash scripts/bench-arm.sh
