#!/usr/bin/env bash
# Installs what is missing, builds with the tests, checks the format and
# runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
install_missing "${build_packages[@]}" xvfb libx11-dev libxtst-dev libgtest-dev clang-format

mapfile -t sources < <(find src tests bench -name '*.cpp' -o -name '*.h' -o -name '*.c' 2>/dev/null)
clang-format --dry-run --Werror "${sources[@]}"

configure_and_build build/test -DBUILD_TESTING=ON

# The install tree holds the program.
rm -rf build/test/stage
cmake --install build/test --prefix build/test/stage >/dev/null
test -x build/test/stage/bin/gillespie || { echo "install: bin/gillespie missing"; exit 1; }

cd build/test
ctest --output-on-failure --parallel "$(nproc)" --timeout 120
