#!/usr/bin/env bash
# HTTP benchmark: the service against nginx serving the same bytes from files, both on loopback.
#   GET "/api" with 64 keep-alive connections, and a 5 MB dashboard file with 16.
# Prints requests/s, p99 latency, throughput and the ratios to nginx.
# Environment: BUILD_DIR (default build/bench), DURATION in seconds (default 10), THREADS for wrk (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-$root/build/bench}
duration=${DURATION:-10}
wrk_threads=${THREADS:-4}
nginx_port=18282

command -v wrk >/dev/null && command -v nginx >/dev/null || bash tools/deps.sh --bench

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMMICK_TESTS=OFF -DVEMMICK_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vemmickd_bench >/dev/null

work=$(mktemp -d /tmp/vemmick-bench-XXXXXX)
chmod 755 "$work"  # nginx workers run as an unprivileged user
service_pid=""
nginx_started=""
cleanup() {
  [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

if (exec 3<>/dev/tcp/127.0.0.1/8282) 2>/dev/null; then
  echo "port 8282 is in use: stop the running service first" >&2
  exit 1
fi
"$build_dir/bench/vemmickd_bench" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do
  grep -q "server is running" "$work/service.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "server is running" "$work/service.log" || { cat "$work/service.log" >&2; exit 1; }

# nginx serves byte-identical content from files.
mkdir -p "$work/www" "$work/logs"
curl -s http://127.0.0.1:8282/api >"$work/www/api"
cp "$build_dir/bench/bench_site/big.bin" "$work/www/big.bin"
cat >"$work/nginx.conf" <<NGINX
worker_processes auto;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log $work/logs/access.log;
  sendfile on;
  tcp_nopush on;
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
    location = /api { try_files /api =404; }
  }
}
NGINX
mkdir -p "$work/tmp"
nginx -p "$work" -c "$work/nginx.conf"
nginx_started=1
sleep 0.3

cmp -s <(curl -s http://127.0.0.1:8282/api) <(curl -s http://127.0.0.1:$nginx_port/api) || { echo "bodies differ" >&2; exit 1; }
cmp -s <(curl -s http://127.0.0.1:8282/big.bin) "$work/www/big.bin" || { echo "file differs" >&2; exit 1; }

# run <connections> <url>: prints "requests_per_s p99_ms bytes_per_s"
run() {
  local out
  out=$(wrk -t"$wrk_threads" -c"$1" -d"${duration}s" --latency "$2")
  python3 - "$out" <<'PY'
import re, sys
text = sys.argv[1]
def ms(v):
    n, unit = re.match(r"([\d.]+)(us|ms|s)", v).groups()
    return float(n) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
def size(v):
    n, unit = re.match(r"([\d.]+)(B|KB|MB|GB)", v).groups()
    return float(n) * {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3}[unit]
try:
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    p99 = ms(re.search(r"99%\s+(\S+)", text).group(1))
    tput = size(re.search(r"Transfer/sec:\s+(\S+)", text).group(1))
except (AttributeError, ValueError):
    sys.stderr.write("unreadable wrk output:\n" + text + "\n")
    print("0 0 0 ERRORS")
    sys.exit(0)
errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", text)
print(f"{rps:.0f} {p99:.2f} {tput:.0f}" + (" ERRORS" if errors else ""))
PY
}

read -r s_rps s_p99 _ s_err <<<"$(run 64 http://127.0.0.1:8282/api)"
read -r n_rps n_p99 _ n_err <<<"$(run 64 http://127.0.0.1:$nginx_port/api)"
read -r s_brps s_bp99 s_tput s_berr <<<"$(run 16 http://127.0.0.1:8282/big.bin)"
read -r n_brps n_bp99 n_tput n_berr <<<"$(run 16 http://127.0.0.1:$nginx_port/big.bin)"

python3 - "$s_rps" "$s_p99" "$n_rps" "$n_p99" "$s_brps" "$s_bp99" "$s_tput" "$n_brps" "$n_bp99" "$n_tput" <<'PY'
import sys
s_rps, s_p99, n_rps, n_p99, s_brps, s_bp99, s_tput, n_brps, n_bp99, n_tput = map(float, sys.argv[1:])
ratio = lambda a, b: a / b if b else float("nan")
print(f"GET /api, 64 connections:   vemmickd {s_rps:10.0f} req/s  p99 {s_p99:7.2f} ms | nginx {n_rps:10.0f} req/s  p99 {n_p99:7.2f} ms | ratio {ratio(s_rps, n_rps):.2f} (target >= 0.33, p99 < 5 ms)")
print(f"GET 5 MB file, 16 conn.:    vemmickd {s_brps:10.1f} req/s  {s_tput / 2**20:8.0f} MB/s  p99 {s_bp99:7.2f} ms | nginx {n_brps:10.1f} req/s  {n_tput / 2**20:8.0f} MB/s  p99 {n_bp99:7.2f} ms | ratio {ratio(s_tput, n_tput):.2f} (target >= 0.5)")
PY
for e in "$s_err" "$n_err" "$s_berr" "$n_berr"; do
  [ -z "$e" ] || echo "warning: a run reported errors or non-2xx answers" >&2
done
