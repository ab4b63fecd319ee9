#!/usr/bin/env bash
# Builds the simulated device and boots it. Extra arguments go to k40-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target k40-sim
exec build/default/targets/k40/simulator/k40-sim "$@"
