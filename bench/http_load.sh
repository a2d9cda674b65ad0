#!/usr/bin/env bash
# HTTP benchmark: the service against nginx serving the same bytes from files, both on loopback.
#   GET "/api" with 64 keep-alive connections, and a 5 MB dashboard file with 16.
# Prints requests/s, p99 latency, throughput and the ratios to nginx.
# Environment: BUILD_DIR (default build/bench), DURATION in seconds (default 10), THREADS for wrk (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
root=$PWD
build_dir=${BUILD_DIR:-$root/build/bench}
nginx_port=18282

command -v wrk >/dev/null && command -v nginx >/dev/null || bash tools/deps.sh --bench

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMMICK_TESTS=OFF -DVEMMICK_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vemmickd_bench >/dev/null

bench_make_workdir bench
bench_start_service "$build_dir/bench/vemmickd_bench"

# nginx serves byte-identical content from files.
mkdir -p "$work/www"
curl -s "$service_url/api" >"$work/www/api"
cp "$build_dir/bench/bench_site/big.bin" "$work/www/big.bin"
bench_start_nginx "$nginx_port" "  access_log $work/logs/access.log;
  sendfile on;
  tcp_nopush on;" "    location = /api { try_files /api =404; }"

cmp -s <(curl -s "$service_url/api") <(curl -s http://127.0.0.1:$nginx_port/api) || { echo "bodies differ" >&2; exit 1; }
cmp -s <(curl -s "$service_url/big.bin") "$work/www/big.bin" || { echo "file differs" >&2; exit 1; }

read -r s_rps s_p99 _ s_err <<<"$(bench_wrk 64 "$service_url/api")"
read -r n_rps n_p99 _ n_err <<<"$(bench_wrk 64 http://127.0.0.1:$nginx_port/api)"
read -r s_brps s_bp99 s_tput s_berr <<<"$(bench_wrk 16 "$service_url/big.bin")"
read -r n_brps n_bp99 n_tput n_berr <<<"$(bench_wrk 16 http://127.0.0.1:$nginx_port/big.bin)"

python3 - "$s_rps" "$s_p99" "$n_rps" "$n_p99" "$s_brps" "$s_bp99" "$s_tput" "$n_brps" "$n_bp99" "$n_tput" <<'PY'
import sys
s_rps, s_p99, n_rps, n_p99, s_brps, s_bp99, s_tput, n_brps, n_bp99, n_tput = map(float, sys.argv[1:])
ratio = lambda a, b: a / b if b else float("nan")
print(f"GET /api, 64 connections:   vemmickd {s_rps:10.0f} req/s  p99 {s_p99:7.2f} ms | nginx {n_rps:10.0f} req/s  p99 {n_p99:7.2f} ms | ratio {ratio(s_rps, n_rps):.2f} (target >= 0.33, p99 < 5 ms)")
print(f"GET 5 MB file, 16 conn.:    vemmickd {s_brps:10.1f} req/s  {s_tput / 2**20:8.0f} MB/s  p99 {s_bp99:7.2f} ms | nginx {n_brps:10.1f} req/s  {n_tput / 2**20:8.0f} MB/s  p99 {n_bp99:7.2f} ms | ratio {ratio(s_tput, n_tput):.2f} (target >= 0.5)")
PY
for e in "$s_err" "$n_err" "$s_berr" "$n_berr"; do
  [ "$e" = 0 ] || echo "warning: a run reported errors or non-2xx answers" >&2
done
