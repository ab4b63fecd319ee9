#!/usr/bin/env bash
# Builds everything and runs every test: the default build, the sanitizer build, then the fuzz
# targets (clang) replaying their corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "=== source layout (.clang-format)"
scripts/check_format.sh

# Compiles through ccache where it is installed (setup.sh installs it); paths below the checkout
# are hashed relative to it, so every clone shares the cache.
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$PWD"
fi

presets=(default asan fuzz)
[ -n "${K40_TEST_PRESETS:-}" ] && read -r -a presets <<<"$K40_TEST_PRESETS"

for preset in "${presets[@]}"; do
    echo "=== build and test: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
