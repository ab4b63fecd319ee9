#!/usr/bin/env bash
# Boots the simulated device and opens a shell on it through the host peer.
# The device's log goes to a file named at start; Ctrl+] leaves the shell and stops the device.
# Extra arguments go to k40-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target k40-sim k40-host

run_dir=$(mktemp -d /tmp/k40-run-XXXXXX)
build/default/targets/k40/simulator/k40-sim --link "unix:$run_dir/wire.sock" \
    --log "$run_dir/device.log" "$@" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -S "$run_dir/wire.sock" ] && break
    kill -0 "$sim" 2>/dev/null || { echo "k40-sim did not start" >&2; exit 1; }
    sleep 0.05
done
echo "Device log: $run_dir/device.log"
build/default/host/k40-host --link "unix:$run_dir/wire.sock" shell
