#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, and runs every test.
# The tests run under a guard that proves they left the installed service alone: its database and key
# file (stand-ins where there are none) unchanged and unopened, and its port 8282 never called.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --test
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMMICK_SANITIZE=ON
cmake --build build/asan
cd build/asan
python3 ../../tests/support/machine_guard.py -- ctest --output-on-failure --timeout 600 -j "$(nproc)"
