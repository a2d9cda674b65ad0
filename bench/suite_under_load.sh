#!/usr/bin/env bash
# The test suite's verdicts on a busy and on a small machine: the README's test command once, then its
# ctest step RUNS times with -j twice the core count while stress-ng keeps every core busy, then RUNS
# times on two cores (taskset -c 0,1) kept busy the same way. Prints each run's verdict, time and failed
# tests, and the counts; the output of every run stays in the work directory.
#
#   bench/suite_under_load.sh [RUNS]        RUNS defaults to 10
#   bench/suite_under_load.sh --ci COMMIT   CI as it runs: a clean clone of COMMIT, CI=true, on two cores
#                                           (taskset -c 0,1 bash .ci/run), timed
#
# Environment: WORK (default: a fresh directory under /tmp) for the outputs, which stay; KEEP=1 keeps the
# clone of --ci too. Exit status 0 when every run passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

work=${WORK:-$(mktemp -d /tmp/vemmick-under-load-XXXXXX)}
mkdir -p "$work"
hog_pid=""
cleanup() {
  if [ -n "$hog_pid" ]; then kill "$hog_pid" 2>/dev/null && wait "$hog_pid" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work/clone"
}
trap cleanup EXIT

seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN {printf "%.0f", e - s}'; }

if [ "${1:-}" = "--ci" ]; then
  commit=${2:?usage: bench/suite_under_load.sh --ci COMMIT}
  clone=$work/clone
  git clone -q --no-hardlinks "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  echo "CI of $(git -C "$clone" log -1 --format='%h %s' | cut -c1-80)"
  echo "machine: $(nproc) cores, CI on cores 0 and 1; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  start=$(date +%s.%N)
  status=0
  (cd "$clone" && CI=true taskset -c 0,1 bash .ci/run) >"$work/ci.log" 2>&1 || status=$?
  took=$(seconds_since "$start")
  grep -E '^(100% tests passed|[0-9]+% tests passed)|tests FAILED|^guard: |^tools/test.sh: ' "$work/ci.log" || true
  printf 'CI: %s in %d min %02d s (exit status %d); its output: %s\n' \
    "$([ "$status" = 0 ] && echo passed || echo FAILED)" $((took / 60)) $((took % 60)) "$status" "$work/ci.log"
  exit "$status"
fi

runs=${1:-10}
command -v stress-ng >/dev/null || {
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends stress-ng
}

passed=0
failed=0
# run <label> <log>: runs the rest of the command line, then prints its verdict, time and failed tests.
run() {
  local label=$1 log=$2 start status=0 took
  shift 2
  start=$(date +%s.%N)
  "$@" >"$log" 2>&1 || status=$?
  took=$(seconds_since "$start")
  if [ "$status" = 0 ]; then
    passed=$((passed + 1))
    printf '%-28s passed  %5d s\n' "$label" "$took"
  else
    failed=$((failed + 1))
    printf '%-28s FAILED  %5d s  (exit status %d; %s)\n' "$label" "$took" "$status" "$log"
    sed -n '/The following tests FAILED:/,/^Errors while running CTest/p' "$log" | sed '1d;$d'
    grep -E '^(guard|tools/test.sh): FAILED' "$log" || true
  fi
}

# The README's test command's ctest step, sandboxed and guarded as tools/test.sh runs it, with -j twice the
# cores it may use.
ctest_step() (
  cd "$root/build/asan"
  bash ../../tools/sandbox.sh -- python3 ../../tests/support/guard.py -- \
    ctest --output-on-failure --timeout 600 -j "$((2 * $(nproc)))"
)

# hog <taskset cores or ""> <workers>: keeps the cores busy until the next hog or the end.
hog() {
  if [ -n "$hog_pid" ]; then kill "$hog_pid" && wait "$hog_pid" 2>/dev/null || true; fi
  if [ -n "$1" ]; then
    taskset -c "$1" stress-ng --cpu "$2" --quiet &
  else
    stress-ng --cpu "$2" --quiet &
  fi
  hog_pid=$!
}

echo "machine: $(nproc) cores; load average at start: $(cut -d' ' -f1-3 /proc/loadavg); outputs in $work"
run "README test command" "$work/readme.log" bash tools/test.sh

hog "" "$(nproc)"
for i in $(seq "$runs"); do
  run "all cores busy, run $i" "$work/busy-$i.log" ctest_step
done
hog 0,1 2
for i in $(seq "$runs"); do
  run "two busy cores, run $i" "$work/two-cores-$i.log" taskset -c 0,1 bash -c "$(declare -f ctest_step); root=$root; ctest_step"
done
kill "$hog_pid" && wait "$hog_pid" 2>/dev/null || true
hog_pid=""

echo "passed $passed, failed $failed (README command + $runs busy + $runs on two cores); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$failed" = 0 ]
