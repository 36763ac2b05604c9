# shellcheck shell=bash
# Sourced by the test scripts: named phases, timed, some side by side.
#   phase NAME CMD...     runs CMD now, its output as it comes
#   phase_bg NAME CMD...  runs CMD in the background, its output kept in $phase_dir/NAME.log and
#                         printed whole when phase_wait reaches it
#   phase_wait NAME...    waits for those background phases; fails when any of them failed
#   phase_table           the time of each phase and the total
# A failed phase prints its name and status and fails the script (set -e).
phase_dir=${PHASE_DIR:-build-logs}
mkdir -p "$phase_dir"
phase_start=${PHASE_START:-$(date +%s.%N)}
export PHASE_START=$phase_start PHASE_DIR=$phase_dir
: >>"$phase_dir/times"

phase_record() {  # phase_record NAME START END STATUS
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$phase_dir/times"
}
phase() {
  local name=$1 t0 rc=0
  shift
  echo "== $name"
  t0=$(date +%s.%N)
  # In a subshell of its own, so that set -e holds inside functions too.
  set +e
  (set -e; "$@")
  rc=$?
  set -e
  phase_record "$name" "$t0" "$(date +%s.%N)" "$rc"
  if [ "$rc" -ne 0 ]; then echo "== $name FAILED (status $rc)" >&2; return "$rc"; fi
}
declare -A phase_pids=()
phase_bg() {
  local name=$1
  shift
  echo "== $name (in the background, $phase_dir/$name.log)"
  (
    t0=$(date +%s.%N)
    rc=0
    set +e
    (set -e; "$@") >"$phase_dir/$name.log" 2>&1 </dev/null
    rc=$?
    phase_record "$name" "$t0" "$(date +%s.%N)" "$rc"
    exit "$rc"
  ) &
  phase_pids[$name]=$!
}
phase_wait() {
  local name rc failed=0
  for name in "$@"; do
    rc=0
    wait "${phase_pids[$name]}" || rc=$?
    unset "phase_pids[$name]"
    echo "== $name (output)"
    cat "$phase_dir/$name.log"
    if [ "$rc" -ne 0 ]; then echo "== $name FAILED (status $rc)" >&2; failed=$rc; fi
  done
  return "$failed"
}
phase_table() {
  awk -F'\t' -v start="$phase_start" -v now="$(date +%s.%N)" '
    # Rounded to tenths first, so that 599.96 s is 10:00.0, not 9:60.0.
    function mmss(s) { s = int(s * 10 + 0.5) / 10; return sprintf("%d:%04.1f", int(s / 60), s - 60 * int(s / 60)) }
    { printf "  %-26s %9s  from %8s%s\n", $1, mmss($3 - $2), mmss($2 - start), ($4 != 0 ? "  FAILED" : "") }
    END { printf "  %-26s %9s\n", "total", mmss(now - start) }' "$phase_dir/times"
}
