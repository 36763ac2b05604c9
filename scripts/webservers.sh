#!/usr/bin/env bash
# Serves the exported demo store with Debian's nginx, Apache, lighttpd and Caddy, each configured
# with the README's own snippet (taken from README.md as it stands; only the folder, the address,
# the port and the certificate are put in), over HTTPS with a private CA, and checks each with
# playnook-store check (no problem, no warning) and an install in the simulator.
# Usage: scripts/webservers.sh [nginx] [apache] [lighttpd] [caddy] (all by default)
set -euo pipefail
cd "$(dirname "$0")/.."
servers=("$@")
[ ${#servers[@]} -gt 0 ] || servers=(nginx apache lighttpd caddy)
bash scripts/deps.sh web
# shellcheck disable=SC1091  # the scripts' shared cache set-up: ccache_opts
. scripts/lib/cache.sh
# shellcheck disable=SC2154  # set by cache.sh
cmake -S . -B build -G Ninja "${ccache_opts[@]}" >/dev/null
cmake --build build --target playnook playnook-store >/dev/null
store=$PWD/build/tools/store/playnook-store
playnook=$PWD/build/src/playnook

tmp=$(mktemp -d)
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT
[ -z "${PLAYNOOK_KEEP:-}" ] || trap 'echo "kept: $tmp"' EXIT
fail() { echo "webservers: $*" >&2; exit 1; }

"$store" demo "$tmp/shelf" >/dev/null
"$store" export "$tmp/shelf" "$tmp/www" >/dev/null
chmod -R a+rX "$tmp"
# A CA of the test's own and a certificate from it for 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -days 2 \
  -subj /CN=webservers-ca 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/req.pem" \
  -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$tmp/san.ext"
openssl x509 -req -in "$tmp/req.pem" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
  -out "$tmp/cert.pem" -days 2 -extfile "$tmp/san.ext" 2>/dev/null
chmod a+r "$tmp/key.pem"

# snippet LANG: the README's fenced block of that language, with the test's folder, certificate
# and address put in.
snippet() {
  awk -v fence="\`\`\`$1" '$0 == fence { on = 1; next } on && /^```/ { exit } on { print }' README.md |
    sed -e "s|/srv/playnook-store|$tmp/www|g" \
      -e "s|/etc/ssl/store.example.org/fullchain.pem|$tmp/cert.pem|g" \
      -e "s|/etc/ssl/store.example.org/privkey.pem|$tmp/key.pem|g" \
      -e "s|store.example.org|127.0.0.1|g"
}
# A port on 127.0.0.1 that nothing answers on.
free_port() {
  local p
  while :; do
    p=$((10000 + RANDOM % 20000))  # below the kernel's ephemeral ports
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

start_nginx() {  # PORT DIR
  mkdir -p "$2"
  { echo "daemon off; worker_processes 1; pid $2/pid; error_log $2/error.log;"
    echo "user nobody nogroup;"
    echo "events { worker_connections 64; }"
    echo "http { include /etc/nginx/mime.types; default_type application/octet-stream;"
    echo "  access_log $2/access.log; client_body_temp_path $2/body; proxy_temp_path $2/proxy;"
    echo "  fastcgi_temp_path $2/fastcgi; uwsgi_temp_path $2/uwsgi; scgi_temp_path $2/scgi;"
    snippet nginx | sed -e "s|listen 443 ssl;|listen 127.0.0.1:$1 ssl;|"
    echo "}"; } >"$2/nginx.conf"
  nginx -p "$2/" -c "$2/nginx.conf" -e "$2/error.log" >"$2/out" 2>&1 &
}
start_apache() {
  mkdir -p "$2"
  { echo "ServerRoot /etc/apache2"
    echo "PidFile $2/pid"
    echo "ErrorLog $2/error.log"
    echo "Mutex file:$2"
    echo "DefaultRuntimeDir $2"
    echo "User www-data"
    echo "Group www-data"
    # What Debian's apache2.conf and its default modules give, and the modules the README enables.
    for m in mpm_event authz_core authz_host mime dir filter setenvif ssl socache_shmcb headers \
      deflate; do
      echo "LoadModule ${m}_module /usr/lib/apache2/modules/mod_$m.so"
    done
    echo "TypesConfig /etc/mime.types"
    echo "Listen 127.0.0.1:$1"
    snippet apache | grep -v '^a2enmod\|^a2ensite\|^systemctl' | sed -e "s|<VirtualHost \*:443>|<VirtualHost 127.0.0.1:$1>|"
  } >"$2/apache2.conf"
  apache2 -f "$2/apache2.conf" -DFOREGROUND >"$2/out" 2>&1 &
}
start_lighttpd() {
  mkdir -p "$2"
  chmod 777 "$2"  # its log is opened once it runs as www-data
  { echo 'server.modules = ("mod_indexfile", "mod_access", "mod_alias", "mod_redirect")'
    echo "server.document-root = \"$tmp/www\""
    echo "server.errorlog = \"$2/error.log\""
    echo "server.pid-file = \"$2/pid\""
    echo "server.bind = \"127.0.0.1\""
    echo "server.port = $1"
    echo 'server.username = "www-data"'
    echo 'server.groupname = "www-data"'
    echo 'include_shell "/usr/share/lighttpd/create-mime.conf.pl"'
    snippet lighttpd | sed -e "s|\":443\"|\"127.0.0.1:$1\"|"
  } >"$2/lighttpd.conf"
  lighttpd -D -f "$2/lighttpd.conf" >"$2/out" 2>&1 &
}
start_caddy() {
  mkdir -p "$2"
  { echo "{"
    echo "  admin off"
    echo "  storage file_system $2/data"
    echo "  auto_https disable_redirects"
    echo "}"
    snippet caddy | sed -e "s|^127.0.0.1 {|https://127.0.0.1:$1 {\n    bind 127.0.0.1\n    tls $tmp/cert.pem $tmp/key.pem|"
  } >"$2/Caddyfile"
  HOME=$2 XDG_DATA_HOME=$2 XDG_CONFIG_HOME=$2 caddy run --config "$2/Caddyfile" --adapter caddyfile \
    >"$2/out" 2>&1 &
}

printf '{"ca_file": "%s"}\n' "$tmp/ca.pem" >"$tmp/playnook.json"
for s in "${servers[@]}"; do
  case "$s" in nginx | apache | lighttpd | caddy) ;; *) fail "no server $s" ;; esac
  port=$(free_port)
  dir="$tmp/$s"
  "start_$s" "$port" "$dir"
  pids+=($!)
  pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "$s did not start: $(cat "$dir/out" "$dir/error.log" 2>/dev/null)"
    sleep 0.1
  done
  url="https://127.0.0.1:$port"
  out=$("$store" check "$url" --ca-file "$tmp/ca.pem" 2>&1) || fail "$s: check: $out"
  case "$out" in *warning*) fail "$s: check warns: $out" ;; esac
  card="$tmp/card-$s"
  "$playnook" --sim --config "$tmp/playnook.json" --server "$url" --data "$card/data" \
    --roms "$card/roms" --boxart "$card/art" --shots "$card/shots" \
    --script 'idle assert-screen:catalog x idle assert-screen:done' >"$card.log" 2>&1 ||
    fail "$s: install: $(tail -n 5 "$card.log")"
  ls "$card/roms"/*.gba >/dev/null 2>&1 || fail "$s: no ROM on the card"
  kill "$pid"
  echo "webservers: $s: check clean, a game installed"
done
echo "webservers: ${servers[*]}: the README's configurations work"
