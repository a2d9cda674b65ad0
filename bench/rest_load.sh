#!/usr/bin/env bash
# REST benchmark: GET of one hypervisor item and of the hypervisor collection holding 100 rows,
# against nginx serving the same bytes from files, both on loopback, 64 keep-alive connections.
# Every service request checks the dashboard password and opens its own database sessions.
# Uses port 8282 and replaces the service database: run it with no service running.
# Environment: BUILD_DIR (default build/bench-rest), DURATION in seconds (default 10),
# THREADS for wrk (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-$root/build/bench-rest}
duration=${DURATION:-10}
wrk_threads=${THREADS:-4}
nginx_port=18283
password=bench-dashboard-password
database=/var/opt/Quorvalentix/vemmickd/lib/main.db

command -v wrk >/dev/null && command -v nginx >/dev/null || bash tools/deps.sh --bench

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMMICK_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target vemmickd >/dev/null

work=$(mktemp -d /tmp/vemmick-rest-bench-XXXXXX)
chmod 755 "$work"  # nginx workers run unprivileged
service_pid=""
nginx_started=""
cleanup() {
  [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if (exec 3<>/dev/tcp/127.0.0.1/8282) 2>/dev/null; then
  echo "port 8282 is in use: stop the running service first" >&2
  exit 1
fi
mkdir -p "$(dirname "$database")"
rm -f "$database" "$database-journal"
"$build_dir/app/vemmickd" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do
  grep -q "server is running" "$work/service.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "server is running" "$work/service.log" || { cat "$work/service.log" >&2; exit 1; }

api() { curl -s -H "authorization: $password" "$@"; }
curl -s -X PATCH --data-binary "$password" http://127.0.0.1:8282/api/login >/dev/null
# Type "other" needs no endpoint: the host listing after each creation ends at once.
for i in $(seq 100); do
  api -X POST --data "{\"name\":\"hv$i\",\"hostname\":\"10.0.0.$i\",\"port\":443,\"username\":\"root\",\"password\":\"pw$i\",\"type\":\"other\",\"secureConnection\":true}" \
    http://127.0.0.1:8282/api/hypervisors >/dev/null
done

# nginx serves byte-identical documents from files.
mkdir -p "$work/www" "$work/logs" "$work/tmp"
api http://127.0.0.1:8282/api/hypervisors/1 >"$work/www/item"
api http://127.0.0.1:8282/api/hypervisors >"$work/www/collection"
grep -q '"/api/hypervisors/100"' "$work/www/collection" || { echo "collection incomplete" >&2; exit 1; }
cat >"$work/nginx.conf" <<NGINX
worker_processes auto;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    default_type "";
    location = /api/hypervisors/1 { try_files /item =404; }
    location = /api/hypervisors { try_files /collection =404; }
  }
}
NGINX
nginx -p "$work" -c "$work/nginx.conf"
nginx_started=1
sleep 0.3
for path in /api/hypervisors/1 /api/hypervisors; do
  cmp -s <(api "http://127.0.0.1:8282$path") <(curl -s "http://127.0.0.1:$nginx_port$path") ||
    { echo "bodies of $path differ" >&2; curl -s -i "http://127.0.0.1:$nginx_port$path" | head -3 >&2; exit 1; }
done

# run <url>: prints "requests_per_s p99_ms errors"
run() {
  local out
  out=$(wrk -t"$wrk_threads" -c64 -d"${duration}s" --latency -H "authorization: $password" "$1")
  python3 - "$out" <<'PY'
import re, sys
text = sys.argv[1]
def ms(v):
    n, unit = re.match(r"([\d.]+)(us|ms|s)", v).groups()
    return float(n) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
p99 = ms(re.search(r"99%\s+(\S+)", text).group(1))
errors = 0
m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
if m: errors += int(m.group(1))
m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
if m: errors += sum(int(g) for g in m.groups())
print(f"{rps:.0f} {p99:.2f} {errors}")
PY
}

read -r s_rps s_p99 s_err <<<"$(run http://127.0.0.1:8282/api/hypervisors/1)"
read -r n_rps n_p99 n_err <<<"$(run http://127.0.0.1:$nginx_port/api/hypervisors/1)"
read -r s_crps s_cp99 s_cerr <<<"$(run http://127.0.0.1:8282/api/hypervisors)"
read -r n_crps n_cp99 n_cerr <<<"$(run http://127.0.0.1:$nginx_port/api/hypervisors)"

python3 - "$s_rps" "$s_p99" "$s_err" "$n_rps" "$n_p99" "$s_crps" "$s_cp99" "$s_cerr" "$n_crps" "$n_cp99" <<'PY'
import sys
s_rps, s_p99, s_err, n_rps, n_p99, s_crps, s_cp99, s_cerr, n_crps, n_cp99 = map(float, sys.argv[1:])
print(f"GET item, 64 connections:           vemmickd {s_rps:9.0f} req/s  p99 {s_p99:6.2f} ms  errors {s_err:.0f} | nginx {n_rps:9.0f} req/s  p99 {n_p99:6.2f} ms | ratio {s_rps / n_rps:.2f} (target >= 0.3, p99 < 5 ms, no errors)")
print(f"GET collection (100), 64 connections: vemmickd {s_crps:9.0f} req/s  p99 {s_cp99:6.2f} ms  errors {s_cerr:.0f} | nginx {n_crps:9.0f} req/s  p99 {n_cp99:6.2f} ms | ratio {s_crps / n_crps:.2f}")
PY
