# Shared set-up of the load benchmarks: work directory and clean-up, the service, nginx beside it,
# wrk runs and their figures. Source it after `set -euo pipefail` and `cd` to the repository root.
# KEEP=1 keeps the work directory (logs, nginx configuration) after the run.

bench_password=bench-dashboard-password

bench_pids=()  # background processes to stop at exit, in start order
bench_nginx_conf=""

bench_cleanup() {
  local i
  for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${bench_pids[i]}" 2>/dev/null && wait "${bench_pids[i]}" 2>/dev/null || true
  done
  [ -n "$bench_nginx_conf" ] && nginx -p "$work" -c "$bench_nginx_conf" -s stop 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}

# bench_make_workdir <name>: sets $work to a fresh directory removed (with every process
# started through this file) at exit.
bench_make_workdir() {
  work=$(mktemp -d "/tmp/vemmick-$1-XXXXXX")
  # mktemp creates it 0700, but nginx workers run as an unprivileged user and read files below it.
  chmod 755 "$work"
  trap bench_cleanup EXIT
}

# bench_track <pid>: stops the process at exit.
bench_track() { bench_pids+=("$1"); }

# bench_stop <pid>: stops the process now and forgets it.
bench_stop() {
  kill -TERM "$1" && wait "$1" || true
  local kept=() pid
  for pid in "${bench_pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  bench_pids=("${kept[@]}")
}

# bench_start_service <executable>: starts the service built for tests (vemmickd_under_test or
# vemmickd_bench) on a fresh database in $bench_data ($work/data) and a port the system picks, and waits
# for its start line; sets $service_pid, $service_port and $service_url. Its log is
# $work/service.log. An installed service, its files and its port are left alone.
bench_start_service() {
  bench_data=$work/data
  mkdir -p "$bench_data"
  "$1" --data-dir "$bench_data" --port 0 2>"$work/service.log" &
  service_pid=$!
  bench_track "$service_pid"
  local port=""
  for _ in $(seq 600); do
    port=$(sed -n 's/.*server is running, local port \([0-9]*\).*/\1/p' "$work/service.log" 2>/dev/null)
    [ -n "$port" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/service.log" >&2; exit 1; }
  service_port=$port
  service_url=http://127.0.0.1:$port
}

# bench_start_vsphere_sim <build dir> <simulator options>: builds the tests' vSphere simulator
# fixture with Go, starts it with the options and waits for its address; sets $sim_url.
bench_start_vsphere_sim() {
  local build_dir=$1 pid
  shift
  GOPATH=/usr/share/gocode GO111MODULE=off GOCACHE="$build_dir/gocache" \
    go build -o "$work/sim" tests/fixtures/vsphere_sim/main.go
  "$work/sim" "$@" >"$work/sim.out" 2>"$work/sim.err" &
  pid=$!
  bench_track "$pid"
  for _ in $(seq 1200); do
    grep -q '://' "$work/sim.out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sim_url=$(grep -m1 '://' "$work/sim.out" || true)
  [ -n "$sim_url" ] || { echo "the simulator did not start:" >&2; cat "$work/sim.err" >&2; exit 1; }
}

# api <curl arguments>: a request carrying the dashboard password.
api() { curl -s -H "authorization: $bench_password" "$@"; }

# bench_login: sets the dashboard password of a fresh service.
bench_login() { curl -s -X PATCH --data-binary "$bench_password" "$service_url/api/login" >/dev/null; }

# bench_start_nginx <port> <http directives> <server directives>: nginx serving $work/www.
bench_start_nginx() {
  mkdir -p "$work/www" "$work/logs" "$work/tmp"
  cat >"$work/nginx.conf" <<NGINX
worker_processes auto;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
$2
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$1;
    root $work/www;
    default_type "";
$3
  }
}
NGINX
  nginx -p "$work" -c "$work/nginx.conf"
  bench_nginx_conf=$work/nginx.conf
  sleep 0.3
}

# bench_wrk <connections> <url> [wrk options]: runs wrk for DURATION seconds (default 10) with
# THREADS threads (default 4) and prints "requests_per_s p99_ms bytes_per_s errors", where errors
# counts non-2xx/3xx answers and socket errors (-1: wrk's output was unreadable, shown on stderr).
bench_wrk() {
  local out
  out=$(wrk -t"${THREADS:-4}" -c"$1" -d"${DURATION:-10}s" --latency "${@:3}" "$2")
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
    print("0 0 0 -1")
    sys.exit(0)
errors = 0
m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
if m: errors += int(m.group(1))
m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
if m: errors += sum(int(g) for g in m.groups())
print(f"{rps:.0f} {p99:.2f} {tput:.0f} {errors}")
PY
}
