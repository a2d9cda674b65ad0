#!/usr/bin/env bash
# Peak memory of the service while it reads hostile replies. For each kind of reply a hostile peer is
# started, and a vSphere and a Hyper-V hypervisor registered at it, tested and listed: every reply is
# read six times, one after the other. The service's peak resident memory (VmHWM) is reset before each
# kind and printed after it; then all kinds are run at once. The baseline is the idle service.
# Environment: BUILD_DIR (default build/bench-hostile).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build_dir=${BUILD_DIR:-$root/build/bench-hostile}
source bench/lib.sh

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMMICK_TESTS=OFF -DVEMMICK_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vemmickd_under_test hostile_peer_server >/dev/null
peer_server=$(find "$build_dir" -name hostile_peer_server -type f -perm -u+x | head -n1)

bench_make_workdir hostile-replies
bench_start_service "$build_dir/bench/vemmickd_under_test"
bench_login

mib() { awk -v key="$1:" '$1 == key {print int($2 / 1024)}' "/proc/$service_pid/status"; }
reset_peak() { echo 5 >"/proc/$service_pid/clear_refs"; }

# start_peer <kind>: starts a hostile peer; sets $peer_port and $peer_pid.
start_peer() {
  "$peer_server" "$1" >"$work/$1.port" &
  peer_pid=$!
  bench_track "$peer_pid"
  for _ in $(seq 100); do
    [ -s "$work/$1.port" ] && break
    sleep 0.1
  done
  peer_port=$(head -n1 "$work/$1.port")
}

# exercise <name> <port>: registers both kinds of hypervisor at the port, tests and lists them.
exercise() {
  local type id
  for type in vmware hyperv; do
    api -o /dev/null -X POST "$service_url/api/hypervisors" \
      -d "{\"name\":\"$type-$1\",\"hostname\":\"127.0.0.1\",\"port\":$2,\"username\":\"u\",\"password\":\"p\",\"type\":\"$type\",\"secureConnection\":false}"
    id=$(api "$service_url/api/hypervisors?name=$type-$1" |
      python3 -c 'import json,sys; print(json.load(sys.stdin)["_links"]["items"][0]["href"].rsplit("/",1)[1])')
    api -o /dev/null -X POST "$service_url/api/hypervisors/$id/_refreshStatus"
    api -o /dev/null -X POST "$service_url/api/hypervisors/$id/_refreshHostListing"
  done
}

kinds=(deep wide big_text oversized endless endless_head)
echo "date=$(date -u +%Y-%m-%dT%H:%MZ) load=$(cut -d' ' -f1-3 /proc/loadavg) cores=$(nproc)"
echo "idle: rss=$(mib VmRSS) MiB"
for kind in "${kinds[@]}"; do
  start_peer "$kind"
  reset_peak
  exercise "$kind" "$peer_port"
  echo "$kind: peak=$(mib VmHWM) MiB rss_after=$(mib VmRSS) MiB"
  bench_stop "$peer_pid"
done

ports=()
for kind in "${kinds[@]}"; do
  start_peer "$kind"
  ports+=("$peer_port")
done
reset_peak
exercising=()
for i in "${!kinds[@]}"; do
  exercise "${kinds[i]}-together" "${ports[i]}" &
  exercising+=($!)
done
wait "${exercising[@]}"
echo "all kinds at once: peak=$(mib VmHWM) MiB rss_after=$(mib VmRSS) MiB"
