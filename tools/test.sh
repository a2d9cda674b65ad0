#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, and runs every test.
# The build and the tests run in sandboxes (tools/sandbox.sh): whatever ends this command ends them too,
# and nothing of them is left behind. The tests run offline, beside the guard's stand-ins of the
# installed service's files and port (tests/support/guard.py), and fail when anything touched them.
set -euo pipefail
# Started in the background of a script, the command begins with SIGINT ignored, which bash can neither
# trap nor reset: it begins again with SIGINT at its default, so that an interruption always ends it.
if (( 0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status) & 2 )); then
  exec env --default-signal=INT bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
root=$PWD
# An interruption ends the command once the step it came during has ended: a sandboxed step ends at
# once, with its sandbox. (Bash would otherwise go on after a signal that reached it but not the step.)
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

bash tools/deps.sh --test

# The build fetches the dashboard's npm packages; the tests need no network.
build=(bash "$root/tools/sandbox.sh" --network --)
tests=(bash "$root/tools/sandbox.sh" -- python3 "$root/tests/support/guard.py" --)
if ! refusal=$(bash tools/sandbox.sh -- true 2>&1); then
  refusal=${refusal##*$'\n'}
  if [ "${CI:-}" = true ]; then
    echo "tools/test.sh: FAILED: bubblewrap cannot make the tests' sandbox here ($refusal)" >&2
    exit 1
  fi
  echo "tools/test.sh: bubblewrap cannot make the tests' sandbox here ($refusal): they run on the" \
    "machine itself, unwatched (the test build of the service still refuses its directory and port)," \
    "and an interruption may leave processes and temporary files behind" >&2
  build=()
  tests=()
fi

"${build[@]}" cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMMICK_SANITIZE=ON
"${build[@]}" cmake --build build/asan
cd build/asan
"${tests[@]}" ctest --output-on-failure --timeout 600 -j "$(nproc)"
