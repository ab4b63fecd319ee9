#!/usr/bin/env bash
# Builds everything and runs every test: the default build, the sanitizer build, then the fuzz
# targets (clang) replaying their corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "=== source layout (.clang-format)"
scripts/check_format.sh

presets=(default asan fuzz)
[ -n "${K40_TEST_PRESETS:-}" ] && read -r -a presets <<<"$K40_TEST_PRESETS"

for preset in "${presets[@]}"; do
    echo "=== build and test: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
