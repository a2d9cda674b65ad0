#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, and runs every test.
# The build and the tests run isolated (tests/support/isolate.py): they end with this command however it
# is ended, their temporary files go with them, and the tests run on a network of their own beside an
# empty stand-in for the installed service's data directory, which they must not open.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != --isolated ]; then
  # An interruption of the set-up ends the command as soon as the step it came during has ended, so
  # that no step is left running alone and nothing after it starts. (Bash would otherwise go on after a
  # SIGINT that reached it but not the step.)
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  bash tools/deps.sh --test
  required=()
  [ "${CI:-}" = true ] && required=(--required)
  exec python3 tests/support/isolate.py "${required[@]}" -- bash tools/test.sh --isolated
fi
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMMICK_SANITIZE=ON
cmake --build build/asan
cd build/asan
exec python3 ../../tests/support/isolate.py --offline -- ctest --output-on-failure --timeout 600 -j "$(nproc)"
