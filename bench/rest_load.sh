#!/usr/bin/env bash
# REST benchmark: GET of one hypervisor item and of the hypervisor collection holding 100 rows,
# against nginx serving the same bytes from files, both on loopback, 64 keep-alive connections.
# Every service request checks the dashboard password and reads the database.
# Targets: the item at least 0.3 of nginx's requests per second with p99 under 10 ms and no errors,
# the collection at least 0.1 of nginx's.
# Run it on an otherwise idle machine for steady figures.
# Environment: BUILD_DIR (default build/bench), DURATION in seconds (default 10),
# THREADS for wrk (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
root=$PWD
build_dir=${BUILD_DIR:-$root/build/bench}
nginx_port=18283

command -v wrk >/dev/null && command -v nginx >/dev/null || bash tools/deps.sh --bench

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMMICK_TESTS=OFF -DVEMMICK_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vemmickd_under_test >/dev/null

bench_make_workdir rest-bench
echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
bench_start_service "$build_dir/bench/vemmickd_under_test"

bench_login
# Type "other" needs no endpoint: the host listing after each creation ends at once.
for i in $(seq 100); do
  api -X POST --data "{\"name\":\"hv$i\",\"hostname\":\"10.0.0.$i\",\"port\":443,\"username\":\"root\",\"password\":\"pw$i\",\"type\":\"other\",\"secureConnection\":true}" \
    "$service_url/api/hypervisors" >/dev/null
done

# nginx serves byte-identical documents from files.
mkdir -p "$work/www"
api "$service_url/api/hypervisors/1" >"$work/www/item"
api "$service_url/api/hypervisors" >"$work/www/collection"
grep -q '"/api/hypervisors/100"' "$work/www/collection" || { echo "collection incomplete" >&2; exit 1; }
bench_start_nginx "$nginx_port" "  access_log off;" "    location = /api/hypervisors/1 { try_files /item =404; }
    location = /api/hypervisors { try_files /collection =404; }"
for path in /api/hypervisors/1 /api/hypervisors; do
  cmp -s <(api "$service_url$path") <(curl -s "http://127.0.0.1:$nginx_port$path") ||
    { echo "bodies of $path differ" >&2; curl -s -i "http://127.0.0.1:$nginx_port$path" | head -3 >&2; exit 1; }
done

run() { bench_wrk 64 "$1" -H "authorization: $bench_password"; }

read -r s_rps s_p99 _ s_err <<<"$(run "$service_url/api/hypervisors/1")"
read -r n_rps n_p99 _ n_err <<<"$(run http://127.0.0.1:$nginx_port/api/hypervisors/1)"
read -r s_crps s_cp99 _ s_cerr <<<"$(run "$service_url/api/hypervisors")"
read -r n_crps n_cp99 _ n_cerr <<<"$(run http://127.0.0.1:$nginx_port/api/hypervisors)"

python3 - "$s_rps" "$s_p99" "$s_err" "$n_rps" "$n_p99" "$s_crps" "$s_cp99" "$s_cerr" "$n_crps" "$n_cp99" <<'PY'
import sys
s_rps, s_p99, s_err, n_rps, n_p99, s_crps, s_cp99, s_cerr, n_crps, n_cp99 = map(float, sys.argv[1:])
print(f"GET item, 64 connections:             vemmickd {s_rps:9.0f} req/s  p99 {s_p99:6.2f} ms  errors {s_err:.0f} | nginx {n_rps:9.0f} req/s  p99 {n_p99:6.2f} ms | ratio {s_rps / n_rps:.2f} (target >= 0.3, p99 < 10 ms, no errors)")
print(f"GET collection (100), 64 connections: vemmickd {s_crps:9.0f} req/s  p99 {s_cp99:6.2f} ms  errors {s_cerr:.0f} | nginx {n_crps:9.0f} req/s  p99 {n_cp99:6.2f} ms | ratio {s_crps / n_crps:.2f} (target >= 0.1)")
PY
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
