#!/usr/bin/env bash
# Checks that every C and C++ source in the repository is laid out as .clang-format says.
# With --fix, rewrites the files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z '*.h' '*.hpp' '*.c' '*.cpp' | xargs -0 clang-format "${mode[@]}"
