#!/usr/bin/env bash
# Mixed-load benchmark of the service, Release build on loopback:
#   1. CLIENTS keep-alive clients (default 64) for DURATION seconds (default 60) mixing reads of items and
#      collections with creating, changing and deleting notification addresses and hypervisors, while the
#      hosts of a simulated vCenter with 50 hosts are listed in a loop ("_refreshHostListing"); then every
#      row is checked: each created one present with its last change, each deleted one gone, no duplicates.
#      Targets: p99 under 50 ms, no 5xx.
#   2. 16 connection tests ("_refreshStatus") waiting on an endpoint that accepts and never answers, while
#      GET "/api" is timed on fresh connections and on one kept alive since before. Target: under 100 ms.
# Run it on an otherwise idle machine for steady figures. Environment: BUILD_DIR (default build/bench),
# DURATION, CLIENTS.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
root=$PWD
build_dir=${BUILD_DIR:-$root/build/bench}
duration=${DURATION:-60}
clients=${CLIENTS:-64}

command -v go >/dev/null && command -v curl >/dev/null || bash tools/deps.sh --bench

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMMICK_TESTS=OFF -DVEMMICK_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vemmickd_under_test mixed_load >/dev/null

bench_make_workdir mixed-bench
bench_start_vsphere_sim "$build_dir" -hosts 50 -clusters 0 -tls=false
port=${sim_url##*:}
port=${port%%/*}

echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
bench_start_service "$build_dir/bench/vemmickd_under_test"
bench_login

# The listed hypervisor first (id 1; its creation lists the 50 hosts), then rows for the reads.
body="{\"name\":\"vcenter\",\"hostname\":\"127.0.0.1\",\"port\":$port,\"username\":\"vemmick\",\"password\":\"sim-secret\",\"type\":\"vmware\",\"secureConnection\":false}"
[ "$(api -o /dev/null -w '%{http_code}' -X POST --data "$body" "$service_url/api/hypervisors")" = 201 ]
listed=$(api "$service_url/api/hostSystems?hypervisor=1" | grep -c '"/api/hostSystems/' || true)
[ "$listed" = 50 ] || { echo "the vCenter's creation listed $listed hosts, expected 50" >&2; exit 1; }
for i in $(seq 50); do
  api -X POST --data "{\"address\":\"seed$i@bench.example\"}" "$service_url/api/notificationEmails" >/dev/null
  api -X POST --data "{\"name\":\"seed$i\",\"hostname\":\"10.0.0.$i\",\"port\":443,\"username\":\"root\",\"password\":\"pw$i\",\"type\":\"other\",\"secureConnection\":true}" \
    "$service_url/api/hypervisors" >/dev/null
done

status=0
"$build_dir/bench/mixed_load" mixed "$service_port" "$bench_password" "$duration" "$clients" 1 || status=1
"$build_dir/bench/mixed_load" blocked "$service_port" "$bench_password" 16 || status=1
grep -q '\[ERROR' "$work/service.log" && { echo "the service logged errors:" >&2; grep '\[ERROR' "$work/service.log" | head >&2; status=1; }
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
