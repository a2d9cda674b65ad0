#!/usr/bin/env bash
# Host-listing benchmark: a simulated vCenter with 2,000 stand-alone hosts; the service's
# listing (service content, login, every HostSystem's name and socket count through a
# container view) beside govmomi's ContainerView.Retrieve against the same simulator,
# both timed in one run. Prints both medians and their ratio.
# Environment: BUILD_DIR (default build/bench-host-listing), HOSTS (default 2000),
# RUNS (default 10), TLS (default 1; 0 for plain HTTP).
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/lib.sh
root=$PWD
build_dir=${BUILD_DIR:-$root/build/bench-host-listing}
hosts=${HOSTS:-2000}
runs=${RUNS:-10}
tls=${TLS:-1}

command -v go >/dev/null || bash tools/deps.sh --bench

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMMICK_TESTS=OFF -DVEMMICK_BENCH=ON >/dev/null
cmake --build "$build_dir" --target host_listing_bench >/dev/null

bench_make_workdir host-listing
GOPATH=/usr/share/gocode GO111MODULE=off GOCACHE="$build_dir/gocache" \
  go build -o "$work/lister" bench/host_listing/govmomi_lister/main.go

tls_flag=-tls=true
[ "$tls" = 0 ] && tls_flag=-tls=false
bench_start_vsphere_sim "$build_dir" -hosts "$hosts" -clusters 0 "$tls_flag"
url=$sim_url

ours=$("$build_dir/bench/host_listing/host_listing_bench" "$url" "$runs")
reference=$("$work/lister" -url "$url" -runs "$runs")
ours_ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$ours")
govmomi_ms=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$reference")

echo "hosts=$hosts runs=$runs transport=$([ "$tls" = 0 ] && echo http || echo https)"
echo "service listing: $ours"
echo "govmomi listing: $reference"
awk -v a="$ours_ms" -v b="$govmomi_ms" 'BEGIN {printf "ratio service/govmomi (median): %.2f\n", a / b}'
