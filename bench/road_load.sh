#!/usr/bin/env bash
# Whole-road benchmark: POST a hypervisor pointing at a simulated vCenter with 2,000 hosts
# and time the request until its 201 (login, listing and storing every host row), beside
# govmomi's listing alone against the same simulator in the same run.
# Environment: BUILD_DIR (default build/bench-road), HOSTS (default 2000), RUNS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
root=$PWD
build_dir=${BUILD_DIR:-$root/build/bench-road}
hosts=${HOSTS:-2000}
runs=${RUNS:-5}

command -v go >/dev/null && command -v curl >/dev/null || bash tools/deps.sh --bench

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMMICK_TESTS=OFF -DVEMMICK_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vemmickd_under_test road_store_bench >/dev/null

bench_make_workdir road-bench

export GOPATH=/usr/share/gocode GO111MODULE=off GOCACHE="$build_dir/gocache"
go build -o "$work/sim" tests/app/inventory/inventory_sim/main.go
go build -o "$work/lister" bench/host_listing/govmomi_lister/main.go

# The simulator serves until its input closes: feed it from a pipe that stays open.
mkfifo "$work/sim.in"
"$work/sim" -hosts "$hosts" <"$work/sim.in" >"$work/sim.out" &
bench_track $!
exec 4>"$work/sim.in"
for _ in $(seq 600); do
  grep -q '^ready' "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "$work/sim.out" || { echo "the simulator did not start" >&2; exit 1; }
url=$(sed -n 's/^url //p' "$work/sim.out")
port=${url##*:}
port=${port%%/*}

bench_start_service "$build_dir/bench/vemmickd_under_test"
bench_login

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# One warm-up creation, then the timed ones; every creation lists and stores all hosts.
times=()
for i in $(seq 0 "$runs"); do
  body="{\"name\":\"road$i\",\"hostname\":\"127.0.0.1\",\"port\":$port,\"username\":\"user\",\"password\":\"pass\",\"type\":\"vmware\",\"secureConnection\":false}"
  result=$(api -o /dev/null -w '%{http_code} %{time_total}' -X POST --data "$body" "$service_url/api/hypervisors")
  [ "${result%% *}" = 201 ] || { echo "creation answered ${result%% *}" >&2; exit 1; }
  [ "$i" -gt 0 ] && times+=("$(awk -v s="${result#* }" 'BEGIN {printf "%.3f", s * 1000}')")
done
id=$(api "$service_url/api/hypervisors?name=road$runs" | sed -n 's|.*"/api/hypervisors/\([0-9]*\)".*|\1|p')
stored=$(api "$service_url/api/hostSystems?hypervisor=$id" | grep -c '"/api/hostSystems/[0-9]' || true)
[ "$stored" = "$hosts" ] || { echo "stored $stored host rows, expected $hosts" >&2; exit 1; }

# The listing alone, a second time through the action (no row of another hypervisor changes).
refresh=()
for _ in $(seq "$runs"); do
  result=$(api -o "$work/refresh.body" -w '%{http_code} %{time_total}' -X POST "$service_url/api/hypervisors/$id/_refreshHostListing")
  [ "${result%% *}" = 200 ] && [ ! -s "$work/refresh.body" ] || { echo "listing failed: $(cat "$work/refresh.body")" >&2; exit 1; }
  refresh+=("$(awk -v s="${result#* }" 'BEGIN {printf "%.3f", s * 1000}')")
done

service_ms=$(printf '%s\n' "${times[@]}" | median)
refresh_ms=$(printf '%s\n' "${refresh[@]}" | median)
reference=$("$work/lister" -url "$url" -runs "$runs")
govmomi_ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$reference")

# Storing alone, with the service stopped so nothing else holds the database.
bench_stop "$service_pid"
store=$("$build_dir/bench/road_store_bench" "$bench_data" "$hosts" "$runs")
store_ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$store")

echo "hosts=$hosts runs=$runs"
echo "service POST until 201 (listing + storing): median_ms=$service_ms"
echo "service _refreshHostListing (same work):    median_ms=$refresh_ms"
echo "govmomi listing alone:                      median_ms=$govmomi_ms"
echo "storing the rows alone (one transaction):   median_ms=$store_ms"
awk -v a="$service_ms" -v b="$govmomi_ms" 'BEGIN {printf "ratio service/govmomi: %.2f\n", a / b}'
