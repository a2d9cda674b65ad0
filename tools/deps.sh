#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Only packages that are missing are installed, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config python3 git
  libboost-all-dev nlohmann-json3-dev libsoci-dev libsqlite3-dev sqlite3
  libcrypto++-dev libssl-dev openssl libcurl4-openssl-dev libxml2-dev
  libgtest-dev libgmock-dev
)
# A machine may carry Node.js from another source, whose package conflicts with
# Debian's npm: only install Node.js and npm when the commands are missing.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
if [ "${1:-}" = "--test" ]; then
  packages+=(golang-go golang-github-vmware-govmomi-dev chromium bubblewrap procps)
fi
if [ "${1:-}" = "--bench" ]; then
  packages+=(golang-go golang-github-vmware-govmomi-dev nginx wrk libbenchmark-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
