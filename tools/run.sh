#!/usr/bin/env bash
# Installs what is missing, builds the service in release mode and starts it on port 8282.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMMICK_TESTS=OFF
cmake --build build/release --target vemmickd
mkdir -p /var/opt/Quorvalentix/vemmickd/lib
exec build/release/app/vemmickd
