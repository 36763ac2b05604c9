# Sourced by the launch scripts, in the app folder: finishes what PlayNook's update of itself
# left. The journal playnook.swap exists while files are being swapped, playnook.trial once the
# new version is in and has not yet drawn its first frame (it then writes playnook.started).
# Their lines: "version NEW", "from OLD", "file NAME" (NAME.prev holds the old one) or
# "add NAME" (new in this version).

# The status with which PlayNook asks to be started again.
pn_restart_status=75

# pn_undo JOURNAL: every file the journal names as it was before the swap.
pn_undo() {
  while read -r kind name; do
    # Only plain names of this folder.
    case "$name" in "" | */* | .*) continue ;; esac
    case "$kind" in
      file)
        # An empty NAME.prev is a placeholder made before NAME was moved there.
        if [ -s "$name.prev" ]; then
          mv -f "$name.prev" "$name"
        else
          rm -f "$name.prev"
        fi
        ;;
      add) rm -f "$name" ;;
      *) continue ;;
    esac
    rm -f "$name.new"
  done <"$1"
  sync
}

# An unfinished swap is undone: the version that ran before it runs again.
pn_settle() {
  rm -f playnook.swap.tmp
  if [ -f playnook.swap ]; then
    pn_undo playnook.swap
    rm -f playnook.swap playnook.trial
    sync
  fi
}

# Before each start: whether the version about to run is on trial.
pn_before_run() {
  rm -f playnook.started
  pn_on_trial=
  [ -f playnook.trial ] && pn_on_trial=1
  return 0
}

# pn_after_run STATUS: true when PlayNook is to start again. A version on trial that ended
# before its first frame is replaced by the one before it, which is told so and never offered
# that version again.
pn_after_run() {
  if [ -n "$pn_on_trial" ]; then
    if [ -f playnook.started ]; then
      rm -f playnook.trial playnook.started
      sync
    else
      pn_new=$(sed -n 's/^version //p' playnook.trial)
      pn_old=$(sed -n 's/^from //p' playnook.trial)
      pn_undo playnook.trial
      [ -n "$pn_new" ] && printf '%s\n' "$pn_new" >>playnook.failed
      [ -n "$pn_new" ] && [ -n "$pn_old" ] && printf '%s %s\n' "$pn_new" "$pn_old" >playnook.rollback
      rm -f playnook.trial
      sync
      return 0
    fi
  fi
  [ "$1" = "$pn_restart_status" ] && [ -f playnook.trial ]
}

# pn_run LOG COMMAND...: runs PlayNook until it no longer asks to be started again, at most an
# update and a way back (nothing loops); returns its last status. It runs in the background so that
# a signal to the launch script reaches it too; a start after an update adds to the log.
pn_run() {
  pn_log=$1
  shift
  pn_settle
  pid=
  trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null' TERM INT HUP
  pn_runs=0
  while :; do
    pn_before_run
    if [ "$pn_runs" -eq 0 ]; then
      "$@" >"$pn_log" 2>&1 &
    else
      "$@" >>"$pn_log" 2>&1 &
    fi
    pid=$!
    pn_rc=0
    wait "$pid" || pn_rc=$?
    while kill -0 "$pid" 2>/dev/null; do wait "$pid" || pn_rc=$?; done
    pn_runs=$((pn_runs + 1))
    if ! pn_after_run "$pn_rc" || [ "$pn_runs" -ge 3 ]; then break; fi
  done
  return "$pn_rc"
}
