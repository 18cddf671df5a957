#!/usr/bin/env bash
# Installs what is missing, builds with the tests, checks the format, builds
# and checks the Debian package and runs every test. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
install_missing "${build_packages[@]}" "${screen_packages[@]}" "${test_packages[@]}" \
    "${package_packages[@]}" lintian appstream desktop-file-utils man-db

mapfile -t sources < <(find src harness tests bench tools -name '*.cpp' -o -name '*.h' -o -name '*.c' 2>/dev/null)
clang-format --dry-run --Werror "${sources[@]}"

# The two drawings of the icon are what tools/icon.sh makes of its rectangles.
icons=$(mktemp -d)
trap 'rm -rf "$icons"' EXIT
tools/icon.sh "$icons"
cmp "$icons/gillespie.svg" data/gillespie.svg
cmp "$icons/icon.xpm" src/icon.xpm

configure_and_build build/test -DBUILD_TESTING=ON -DBUILD_TOOLS=ON
mkdir -p build
if ! ./package.sh >build/package.log 2>&1; then
    tail -n 40 build/package.log >&2
    echo "./package.sh failed; the whole output is in build/package.log" >&2
    exit 1
fi
tests/check_install.sh build/test build/deb/gillespie_*.deb
# The package is reproducible: a second build, from a copy of the source in
# another folder, gives the same bytes.
copy=$(mktemp -d)
trap 'rm -rf "$icons" "$copy"' EXIT
tar -c --exclude=./build --exclude=./.git . | tar -x -C "$copy"
"$copy/package.sh" >"$copy/package.log" 2>&1 || { tail -n 40 "$copy/package.log" >&2; exit 1; }
cmp build/deb/gillespie_*.deb "$copy"/build/deb/gillespie_*.deb
echo "package check: a second build in $copy gives the same bytes"

cd build/test
ctest --output-on-failure --parallel "$(nproc)" --timeout 120
