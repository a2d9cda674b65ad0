#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, and runs every test.
# The build and the tests run in sandboxes (tools/sandbox.sh): whatever ends this command ends them too,
# and nothing of them is left behind (but for a SIGKILL in the instant a step begins: see step below).
# The tests run offline, beside the guard's stand-ins of the installed service's files and port
# (tests/support/guard.py), and fail when anything touched them.
set -euo pipefail

# An interruption ends the command at once, and the step it came during. Bash runs a trap only between
# commands, and may forget a SIGINT that came while it waited on a command in the foreground: so every
# command runs in the background while this one waits for it, and the rest are builtins. A step is stopped
# first, so that it starts no sandbox meanwhile, and only listed once it has stopped: a stop takes effect
# when it leaves the kernel, where a clone() may be making a child. Then its children die (a sandbox's init
# among them, whose death ends the sandbox), then the step. The package step is left to end by itself:
# apt-get and dpkg take a terminal's signals themselves. Last, the command ends by the signal itself, so
# that a calling script stops too (bash goes on after a child that exited 130, taking the Ctrl-C as handled).
interrupt() {
  trap '' INT TERM HUP
  local steps step state
  if [ -n "${package_step:-}" ]; then
    wait || :
  elif steps=$(pgrep -d, -P $$); then
    kill -STOP ${steps//,/ } 2>/dev/null || :
    for step in ${steps//,/ }; do
      while read -r state 2>/dev/null </proc/"$step"/stat && state=${state##*) } && [[ $state != [TtZX]* ]]; do
        :
      done
    done
    pkill -KILL -P "$steps" || :
    kill -KILL ${steps//,/ } 2>/dev/null || :
  fi
  trap - "$1"
  kill -s "$1" $$
  exit "$2"
}
trap 'interrupt INT 130' INT
trap 'interrupt TERM 143' TERM
trap 'interrupt HUP 129' HUP
# Each step dies with the command, however the command ends (SIGKILL included): but for a step begun in
# the instant before, whose death signal is not set yet.
step() {
  setpriv --pdeathsig KILL "$@" &
  wait $!
}
while read -r key value; do
  case $key in
    SigIgn:) ignored=$value ;;
    Cpus_allowed_list:) cpus=$value ;;
  esac
done </proc/$$/status
# Started in the background of a script, the command begins with SIGINT ignored, which bash can neither
# trap nor reset: it begins again with SIGINT at its default, so that an interruption always ends it.
if (( 0x$ignored & 2 )); then
  exec env --default-signal=INT bash "$0" "$@"
fi
cores=0
for range in ${cpus//,/ }; do cores=$((cores + ${range#*-} - ${range%-*} + 1)); done
[[ $0 == */* ]] && cd "${0%/*}"
cd ..
root=$PWD

# A background command begins with SIGINT and SIGQUIT ignored and reads nothing: the package step gets
# both back, and the terminal.
package_step=1
env --default-signal=INT,QUIT bash tools/deps.sh --test <&0 &
wait $!
package_step=

# The build fetches the dashboard's npm packages; the tests need no network. The sandboxes' bwrap ignores
# interruptions (the commands inside get them back), so that only the handling above ends a sandbox,
# once it is tied to its bwrap.
sandbox=(env --ignore-signal=INT,TERM,HUP bash "$root/tools/sandbox.sh")
build=("${sandbox[@]}" --network --)
tests=("${sandbox[@]}" -- python3 "$root/tests/support/guard.py" --)
step mkdir -p build
if ! step "${sandbox[@]}" -- true 2>build/sandbox-probe.log; then
  mapfile -t said <build/sandbox-probe.log
  refusal=${said[*]: -1}
  # Only where the system refuses bwrap its namespaces, and never in CI, do the tests run unsandboxed.
  if [[ $refusal != *"new namespace"* && $refusal != *"setting up uid map"* ]] || [ "${CI:-}" = true ]; then
    echo "tools/test.sh: FAILED: bubblewrap cannot make the tests' sandbox here (${refusal:-no message})" >&2
    exit 1
  fi
  echo "tools/test.sh: bubblewrap cannot make the tests' sandbox here ($refusal): they run on the" \
    "machine itself, unwatched (the test build of the service still refuses its directory and port)," \
    "and an interruption may leave processes and temporary files behind" >&2
  build=(env --default-signal=HUP,INT,QUIT,TERM)
  tests=("${build[@]}")
fi

step "${build[@]}" cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMMICK_SANITIZE=ON
step "${build[@]}" cmake --build build/asan
cd build/asan
step "${tests[@]}" ctest --output-on-failure --timeout 600 -j "$cores"
