#!/usr/bin/env bash
# Runs a command in a sandbox of bubblewrap's, so that it leaves the machine as it found it:
#   - every process of the command ends with the sandbox, which ends when this script's process (by then
#     bwrap) ends, however it ends (SIGKILL included), or with a SIGKILL of bwrap's child, the sandbox's
#     init; the end of the script's parent ends nothing by itself (tools/test.sh ties each step to
#     itself); the command runs in a session of its own, with SIGHUP, SIGINT, SIGQUIT and SIGTERM at their
#     defaults;
#   - /tmp and /dev/shm are the sandbox's own (TMPDIR=/tmp) and go with it;
#   - an empty file system of the sandbox's own lies over the deepest existing part of the installed
#     service's data directory, and the rest of that path is made in it;
#   - the clone this script belongs to, and the current directory in it, stay where they are;
#   - unless --network: a network of its own (loopback only) and a HOME of its own.
#
#   tools/sandbox.sh [--network] -- COMMAND [ARGUMENT...]
#
# The exit status is the command's, or bwrap's when it cannot make the sandbox.
set -euo pipefail

service_directory=/var/opt/Quorvalentix/vemmickd/lib
clone=$(cd "$(dirname "$0")/.." && pwd -P)

network=false
if [ "${1:-}" = --network ]; then
  network=true
  shift
fi
if [ "${1:-}" != -- ] || [ $# -lt 2 ]; then
  echo "usage: tools/sandbox.sh [--network] -- COMMAND [ARGUMENT...]" >&2
  exit 2
fi
shift

# bwrap mounts on real paths only: a /var/opt that links to /srv/opt is covered at /srv/opt. The path is
# resolved without entering it: an installed service's directory may be closed to the user who tests.
existing=$service_directory
while [ ! -d "$existing" ]; do existing=$(dirname "$existing"); done
hidden=$(realpath -e "$existing")

options=(
  --dev-bind / /
  --unshare-pid --proc /proc
  --die-with-parent --new-session
  --tmpfs /tmp --setenv TMPDIR /tmp
  --tmpfs "$hidden" --dir "${hidden%/}${service_directory#"$existing"}"
  --bind "$clone" "$clone" --chdir "$(pwd -P)"
)
if [ -d /dev/shm ] && [ ! -L /dev/shm ]; then
  options+=(--tmpfs /dev/shm)
fi
if ! $network; then
  # A browser keeps its certificate store under HOME.
  options+=(--unshare-net --dir /tmp/home --setenv HOME /tmp/home)
fi
exec bwrap "${options[@]}" -- env --default-signal=HUP,INT,QUIT,TERM "$@"
