#!/bin/bash
# The load benchmark of a whole release: xsetup-load plays 10, 100 and 1000 setups at once
# against nginx serving the release as docs/deploy.md says (the scripted reply for each setup
# version, keep-alive, ranges) and against xsetup-server; beside it wrk fetches the same package
# straight from nginx with as many connections. Everything runs on 127.0.0.1 in a temporary
# folder and is stopped at the end.
#
#   bench/load.sh [BUILD_DIR]        (default build/default; needs nginx, its JavaScript module
#                                     and wrk: scripts/install-deps.sh)
#
# Environment: LOAD_SETUPS ("10 100 1000"), LOAD_PACKAGE_KIB (1024), LOAD_ROUNDS (3: each setup
# holds that many conversations one after another), LOAD_SECONDS (10, wrk's run), LOAD_LIMIT
# (120: the seconds after which a load run stops, counting what is not over as errors).
# Prints one table row per server and size: completed conversations a second, the description's
# p50/p99, a conversation's p50/p99, bytes a second, errors; and wrk's requests and bytes a second.
set -euo pipefail
build=${1:-build/default}
load=$build/tools/xsetup-load/xsetup-load
server=$build/tools/xsetup-server/xsetup-server
for tool in "$load" "$server" /usr/sbin/nginx /usr/bin/wrk; do
  [ -x "$tool" ] || { echo "load.sh: $tool is missing" >&2; exit 2; }
done
module=/usr/lib/nginx/modules/ngx_http_js_module.so
[ -f "$module" ] || { echo "load.sh: nginx's JavaScript module is missing" >&2; exit 2; }

setups=${LOAD_SETUPS:-10 100 1000}
kib=${LOAD_PACKAGE_KIB:-1024}
rounds=${LOAD_ROUNDS:-3}
seconds=${LOAD_SECONDS:-10}
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

top=$(mktemp -d /tmp/tervik-load-XXXXXX)
chmod 755 "$top"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$top"
}
trap cleanup EXIT

# The release: one package and its signature file under /tervik/5.1.0/ (xsetup-load reads no
# signature, it only fetches it), the reply for the setup 5.3, the guide's script.
site=$top/srv/tervik
mkdir -p "$site/5.1.0" "$top/temp" "$top/certs"
head -c $((kib * 1024)) /dev/urandom >"$site/5.1.0/calendar.pkg"
head -c 300 /dev/urandom | base64 >"$site/5.1.0/calendar.pkg.minisig"

# A throwaway CA and server certificate (xsetup-server makes them).
"$server" --root "$site" --make-cert "$top/certs" --port 0 >"$top/maker.port" 2>/dev/null &
maker=$!
for _ in $(seq 50); do [ -s "$top/maker.port" ] && break; sleep 0.1; done
kill "$maker"; wait "$maker" 2>/dev/null || true

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
nport=$(port)
sport=$(port)
url=https://127.0.0.1:$nport
description="<title>Tervik Calendar</title><files>$url/tervik/5.1.0/calendar.pkg</files>"
printf '<cgi_status><code>1</code><format>0</format></cgi_status><cgi_data>%s</cgi_data>' \
  "$description" >"$site/reply-5.3.txt"
printf '<cgi_status><code>0</code><msg>No setup for this version.</msg></cgi_status>' >"$site/reply.txt"
# The guide's script, with this folder for /srv/tervik.
awk '/^```js$/{on=1; next} on && /^```$/{exit} on' docs/deploy.md | sed "s|/srv/tervik|$site|g" \
  >"$site/description.js"

# nginx as the guide configures it, with the worker settings 1000 setups at once need.
cat >"$top/nginx.conf" <<EOF
load_module $module;
daemon off;
worker_processes auto;
worker_rlimit_nofile 65536;
pid $top/temp/nginx.pid;
error_log $top/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $top/temp/body;
  proxy_temp_path $top/temp/proxy;
  fastcgi_temp_path $top/temp/fastcgi;
  uwsgi_temp_path $top/temp/uwsgi;
  scgi_temp_path $top/temp/scgi;
  sendfile on;
  keepalive_requests 10000;
  js_import description from $site/description.js;
  # The shedding server below: at most 200 descriptions a second (and a burst of 50), the rest
  # turned away with 503 and Retry-After: 2.
  limit_req_zone \$server_port zone=descriptions:1m rate=200r/s;
  server {
    listen 127.0.0.1:$sport ssl;
    ssl_certificate $top/certs/server.pem;
    ssl_certificate_key $top/certs/server.key;
    location = /cgi/orvane/orvane.php {
      limit_req zone=descriptions burst=50 nodelay;
      limit_req_status 503;
      error_page 503 @busy;
      client_max_body_size 4k;
      client_body_buffer_size 4k;
      add_header Cache-Control "no-store";
      js_content description.reply;
    }
    location @busy {
      add_header Retry-After 2 always;
      return 503 "busy\n";
    }
    location /tervik/ {
      root $top/srv;
      types { }
      default_type application/octet-stream;
    }
  }
  server {
    listen 127.0.0.1:$nport ssl;
    ssl_certificate $top/certs/server.pem;
    ssl_certificate_key $top/certs/server.key;
    location = /cgi/orvane/orvane.php {
      client_max_body_size 4k;
      client_body_buffer_size 4k;
      add_header Cache-Control "no-store";
      js_content description.reply;
    }
    location /tervik/ {
      root $top/srv;
      types { }
      default_type application/octet-stream;
      add_header Cache-Control "public, max-age=31536000, immutable";
    }
  }
}
EOF
chmod -R a+rX "$top"
chmod 777 "$top/temp"
: >"$top/error.log"
chmod 666 "$top/error.log"
if [ "$(id -u)" = 0 ]; then
  setpriv --reuid=65534 --regid=65534 --clear-groups -- /usr/sbin/nginx -e "$top/error.log" \
    -c "$top/nginx.conf" -p "$top" &
else
  /usr/sbin/nginx -e "$top/error.log" -c "$top/nginx.conf" -p "$top" &
fi
pids+=($!)

# xsetup-server with the same release.
mkdir -p "$top/xs"
cp -r "$site/5.1.0" "$top/xs/"
"$server" --root "$top/xs" --cert "$top/certs/server.pem" --key "$top/certs/server.key" \
  --port 0 >"$top/xs.port" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$top/xs.port" ] && curl -sfk "$url/tervik/5.1.0/calendar.pkg.minisig" >/dev/null && break
  sleep 0.1
done
xurl=https://127.0.0.1:$(head -n1 "$top/xs.port")
printf '<title>Tervik Calendar</title><files>%s/5.1.0/calendar.pkg</files>' "$xurl" \
  >"$top/xs/description.txt"

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }
printf '%-13s %6s %9s %10s %10s %10s %10s %11s %7s\n' server setups conv/s desc_p50 desc_p99 \
  conv_p50 conv_p99 MiB/s errors
for n in $setups; do
  for target in nginx xsetup-server; do
    [ "$target" = nginx ] && base=$url || base=$xurl
    out=$("$load" --server "$base" --ca "$top/certs/ca.pem" --setups "$n" \
      --conversations $((n * rounds)) --seconds "${LOAD_LIMIT:-120}" --ver 5.3 2>"$top/load.err" || true)
    printf '%-13s %6s %9s %10s %10s %10s %10s %11.1f %7s\n' "$target" "$n" \
      "$(field conversations_per_s "$out")" "$(field desc_p50_ms "$out")" \
      "$(field desc_p99_ms "$out")" "$(field conv_p50_ms "$out")" "$(field conv_p99_ms "$out")" \
      "$(awk -v b="$(field bytes_per_s "$out")" 'BEGIN{print b/1048576}')" "$(field errors "$out")"
    [ "$(field errors "$out")" = 0 ] || head -n 3 "$top/load.err" >&2
  done
  w=$(wrk -t2 -c"$n" -d"${seconds}s" "$url/tervik/5.1.0/calendar.pkg" 2>&1 || true)
  printf '%-13s %6s %9s %10s %10s %10s %10s %11s %7s\n' "wrk (nginx)" "$n" \
    "$(awk '/Requests\/sec/{print $2}' <<<"$w")" - - \
    "$(awk '/Latency/{print $2}' <<<"$w")" - "$(awk '/Transfer\/sec/{print $2}' <<<"$w")" \
    "$(awk '/Non-2xx|Socket errors/{e=e $0} END{print (e==""?0:e)}' <<<"$w")"
done

# A server that sheds load: 1000 setups at once against the shedding server, whose description
# takes 200 a second. With the setup's jitter the turned-away setups come back spread over a
# second and are let in; without it they all come back at the same moment and most are turned
# away again (a stampede): busy counts the 503 replies.
shed=${LOAD_SHED_SETUPS:-1000}
printf '\n%-22s %6s %9s %8s %7s %10s\n' "shedding (200/s)" setups completed busy errors seconds
for mode in jitter no-jitter; do
  [ "$mode" = jitter ] && flag=() || flag=(--no-jitter)
  out=$("$load" --server "https://127.0.0.1:$sport" --ca "$top/certs/ca.pem" --setups "$shed" \
    --seconds 300 --ver 5.3 "${flag[@]}" 2>"$top/load.err" || true)
  printf '%-22s %6s %9s %8s %7s %10s\n' "$mode" "$shed" "$(field completed "$out")" \
    "$(field busy "$out")" "$(field errors "$out")" "$(field seconds "$out")"
done
