# Sourced by the launch scripts, in the app folder: finishes what PlayNook's update of itself
# left. The journal playnook.swap exists while files are being swapped or put back,
# playnook.trial once the new version is in and has not yet earned its health mark (it then
# writes playnook.started). Their lines: "version NEW", "from OLD", "file NAME" (NAME.prev holds
# the old one) or "add NAME" (new in this version), and "old NAME SIZE SHA256" and
# "new NAME SIZE SHA256", which tell a whole copy of either version from a cut one.

# The status with which PlayNook asks to be started again.
pn_restart_status=75
# How long a version on trial has to show its store and write its mark before it is ended and
# the one before it comes back.
pn_trial_limit=${PLAYNOOK_TRIAL_SECONDS:-60}
case "$pn_trial_limit" in "" | *[!0-9]*) pn_trial_limit=60 ;; esac

# pn_info JOURNAL KIND NAME: "SIZE SHA256" from the journal's line "KIND NAME SIZE SHA256".
pn_info() {
  while read -r pn_k pn_n pn_size pn_sum; do
    if [ "$pn_k" = "$2" ] && [ "$pn_n" = "$3" ]; then
      printf '%s %s\n' "$pn_size" "$pn_sum"
      return 0
    fi
  done <"$1"
  return 0
}

# pn_whole FILE "SIZE SHA256": whether FILE is that whole file (the hash checked where sha256sum
# exists). Told nothing (a journal of an earlier build), any file that is not empty.
pn_whole() {
  [ -f "$1" ] || return 1
  pn_want_size=${2%% *}
  pn_want_sum=${2#* }
  if [ -z "$2" ]; then
    [ -s "$1" ]
    return
  fi
  [ "$(wc -c <"$1" | tr -d ' ')" = "$pn_want_size" ] || return 1
  command -v sha256sum >/dev/null 2>&1 || return 0
  pn_got=$(sha256sum "$1") || return 1
  [ "${pn_got%% *}" = "$pn_want_sum" ]
}

# pn_undo JOURNAL: every file the journal names as it was before the swap, keeping whichever
# copy of it is whole: the last whole copy of a file is never removed.
pn_undo() {
  pn_journal=$1
  # shellcheck disable=SC2094  # pn_info only reads the journal too
  while read -r pn_kind pn_name _; do
    # Only plain names of this folder.
    case "$pn_name" in "" | */* | .*) continue ;; esac
    case "$pn_kind" in
      file)
        pn_old=$(pn_info "$pn_journal" old "$pn_name")
        pn_new=$(pn_info "$pn_journal" new "$pn_name")
        if pn_whole "$pn_name.prev" "$pn_old"; then
          mv -f "$pn_name.prev" "$pn_name"
        elif pn_whole "$pn_name" "$pn_old"; then
          rm -f "$pn_name.prev"
        elif ! pn_whole "$pn_name" "$pn_new" && pn_whole "$pn_name.new" "$pn_new"; then
          # No whole copy of the old file is left: the new one is better than none.
          mv -f "$pn_name.new" "$pn_name"
        fi
        if pn_whole "$pn_name" "$pn_old" || pn_whole "$pn_name" "$pn_new"; then
          rm -f "$pn_name.new"
        fi
        ;;
      add) rm -f "$pn_name" "$pn_name.new" ;;
      *) continue ;;
    esac
    sync
  done <"$pn_journal"
}

# pn_listed VERSION FILE: whether FILE has VERSION as a line.
pn_listed() {
  [ -f "$2" ] && grep -qxF "$1" "$2"
}

# pn_back failed|stopped: the version on trial goes and the one before it comes back. It is
# noted first (in playnook.failed when it ended on its own: never offered again unless asked;
# in playnook.stopped when it was ended from outside: offered once more), then the trial
# journal becomes the swap journal, so that a cut in the middle finishes at the next start.
pn_back() {
  pn_new=$(sed -n 's/^version //p' playnook.trial)
  pn_old=$(sed -n 's/^from //p' playnook.trial)
  if [ -n "$pn_new" ] && [ "$(cat playnook.rollback 2>/dev/null)" != "$pn_new $pn_old" ]; then
    pn_list=$1
    [ "$pn_list" = stopped ] && pn_listed "$pn_new" playnook.stopped && pn_list=failed
    pn_listed "$pn_new" "playnook.$pn_list" || printf '%s\n' "$pn_new" >>"playnook.$pn_list"
    [ -n "$pn_old" ] && printf '%s %s\n' "$pn_new" "$pn_old" >playnook.rollback
    sync
  fi
  mv -f playnook.trial playnook.swap && sync
  pn_settle
}

# What an earlier run left: an unfinished swap or way back is undone; a version on trial whose
# run was cut (a power cut, a kill: its journal says "run") goes back too, to be offered once
# more.
pn_settle() {
  rm -f playnook.swap.tmp
  if [ -f playnook.swap ]; then
    pn_undo playnook.swap
    rm -f playnook.swap playnook.trial playnook.started
    sync
  elif [ -f playnook.trial ] && [ -f playnook.started ]; then
    rm -f playnook.trial playnook.started
    sync
  elif [ -f playnook.trial ] && grep -qx run playnook.trial; then
    # It ran and was cut before its mark.
    pn_back stopped
  fi
}

# Before each start: whether the version about to run is on trial.
pn_before_run() {
  rm -f playnook.started
  pn_on_trial=
  if [ -f playnook.trial ]; then
    pn_on_trial=1
    # Told to the next start, should this run be cut.
    printf 'run\n' >>playnook.trial
    sync
  fi
  return 0
}

# pn_watch PID: in the background while a version is on trial, ends it when it has not written
# its mark in time: TERM, and KILL 5 s later.
pn_watch() {
  pn_waited=0
  while [ "$pn_waited" -lt "$pn_trial_limit" ]; do
    sleep 1
    kill -0 "$1" 2>/dev/null || return 0
    [ -f playnook.started ] && return 0
    pn_waited=$((pn_waited + 1))
  done
  kill -TERM "$1" 2>/dev/null
  pn_waited=0
  while kill -0 "$1" 2>/dev/null && [ "$pn_waited" -lt 5 ]; do
    sleep 1
    pn_waited=$((pn_waited + 1))
  done
  kill -KILL "$1" 2>/dev/null
  return 0
}

# pn_after_run STATUS: true when PlayNook is to start again. A version on trial that ended
# before its health mark is replaced by the one before it, which is told so. It ended on its own
# (an error status, a crash) or from outside (the deadline, a signal, a clean exit without its
# mark): only the first kind is never offered again.
pn_after_run() {
  if [ -n "$pn_on_trial" ]; then
    if [ -f playnook.started ]; then
      rm -f playnook.trial playnook.started
      sync
    else
      case "$1" in
        0 | 129 | 130 | 137 | 143) pn_back stopped ;;
        *) if [ -n "$pn_signalled" ]; then pn_back stopped; else pn_back failed; fi ;;
      esac
      # Told to stop, the launch script stops; otherwise the version before starts.
      [ -z "$pn_signalled" ]
      return
    fi
  fi
  [ "$1" = "$pn_restart_status" ] && [ -f playnook.trial ] && [ -z "$pn_signalled" ]
}

# pn_run LOG COMMAND...: runs PlayNook until it no longer asks to be started again, at most an
# update and a way back (nothing loops); returns its last status. It runs in the background so that
# a signal to the launch script reaches it too; a start after an update adds to the log. On a card
# that cannot be written PlayNook still starts (and says so on its screen), its output dropped.
pn_run() {
  pn_log=$1
  shift
  pn_out=$pn_log
  pn_writable=1
  if ! (true >>"$pn_log") 2>/dev/null; then
    pn_out=/dev/null
    pn_writable=
  fi
  [ -n "$pn_writable" ] && pn_settle
  pid=
  pn_signalled=
  trap 'pn_signalled=1; [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null' TERM INT HUP
  pn_runs=0
  while :; do
    pn_before_run 2>/dev/null
    if [ "$pn_runs" -eq 0 ] && [ -n "$pn_writable" ]; then
      "$@" >"$pn_out" 2>&1 &
    else
      "$@" >>"$pn_out" 2>&1 &
    fi
    pid=$!
    pn_watcher=
    if [ -n "$pn_on_trial" ] && [ -n "$pn_writable" ]; then
      pn_watch "$pid" &
      pn_watcher=$!
    fi
    pn_rc=0
    wait "$pid" || pn_rc=$?
    while kill -0 "$pid" 2>/dev/null; do wait "$pid" || pn_rc=$?; done
    [ -n "$pn_watcher" ] && kill "$pn_watcher" 2>/dev/null
    pn_runs=$((pn_runs + 1))
    [ -n "$pn_writable" ] || break
    if ! pn_after_run "$pn_rc" || [ "$pn_runs" -ge 3 ]; then break; fi
  done
  return "$pn_rc"
}
