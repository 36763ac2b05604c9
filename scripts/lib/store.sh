# Stores served for a run. serve_store BIN DIR LOG [serve's options]: BIN serves DIR on a free
# port, its log in LOG and its address line in LOG.url; returns once it listens, with the address
# in $store_url and its pid added to store_pids. stop_stores ends them all.
store_pids=()
serve_store() {
  local bin=$1 dir=$2 log=$3 _
  shift 3
  "$bin" serve "$dir" --port 0 "$@" >"$log.url" 2>"$log" &
  store_pids+=($!)
  for _ in $(seq 100); do grep -q http "$log.url" && break; sleep 0.1; done
  store_url=$(grep -o 'https\?://[^ ]*' "$log.url" || true)
  if [ -z "$store_url" ]; then
    echo "the store of $dir did not start:" >&2
    cat "$log" >&2
    return 1
  fi
}
stop_stores() {
  [ ${#store_pids[@]} -eq 0 ] || kill "${store_pids[@]}" 2>/dev/null || true
}
