#!/usr/bin/env bash
# Checks that every C and C++ file of the program, its tests, harness,
# benchmark and tools is formatted as .clang-format says: clang-format
# would change none of them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(find src harness tests bench tools web -name '*.cpp' -o -name '*.h' -o -name '*.c')
[ ${#sources[@]} -gt 0 ] || {
    echo "format check: no C or C++ file found" >&2
    exit 1
}
clang-format --dry-run --Werror "${sources[@]}"
echo "format check: ${#sources[@]} files as .clang-format says"
