#!/usr/bin/env bash
# Installs what is missing, builds with the tests, checks the format and
# runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
install_missing "${build_packages[@]}" "${screen_packages[@]}" "${test_packages[@]}" \
    desktop-file-utils dpkg-dev file man-db

mapfile -t sources < <(find src harness tests bench tools -name '*.cpp' -o -name '*.h' -o -name '*.c' 2>/dev/null)
clang-format --dry-run --Werror "${sources[@]}"

configure_and_build build/test -DBUILD_TESTING=ON -DBUILD_TOOLS=ON
tests/check_install.sh build/test

cd build/test
ctest --output-on-failure --parallel "$(nproc)" --timeout 120
