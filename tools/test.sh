#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh --test
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEMMICK_SANITIZE=ON
cmake --build build/asan
mkdir -p /var/opt/Quorvalentix/vemmickd/lib
cd build/asan
ctest --output-on-failure --timeout 600 -j "$(nproc)"
