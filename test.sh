#!/usr/bin/env bash
# Installs what is missing, builds with the tests, checks the format, builds
# and checks the Debian package and runs every test. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
install_missing "${build_packages[@]}" "${screen_packages[@]}" "${test_packages[@]}" \
    "${package_packages[@]}"

mapfile -t sources < <(find src harness tests bench tools -name '*.cpp' -o -name '*.h' -o -name '*.c' 2>/dev/null)
clang-format --dry-run --Werror "${sources[@]}"

# The two drawings of the icon are what tools/icon.sh makes of its rectangles.
icons=$(mktemp -d)
second=$(mktemp -d)
trap 'rm -rf "$icons" "$second"' EXIT
tools/icon.sh "$icons"
cmp "$icons/gillespie.svg" data/gillespie.svg
cmp "$icons/icon.xpm" src/icon.xpm

configure_and_build build/test -DBUILD_TESTING=ON -DBUILD_TOOLS=ON

# package OUT: builds the package into OUT, its output in OUT.log, shown
# only when the build fails.
package() {
    if ! ./package.sh "$1" >"$1.log" 2>&1; then
        tail -n 40 "$1.log" >&2
        echo "./package.sh failed; the whole output is in $1.log" >&2
        exit 1
    fi
}
package build/deb
tests/check_install.sh build/test build/deb/gillespie_*.deb
# The package is reproducible: a second build, in another folder, gives the
# same bytes.
package "$second/deb"
cmp build/deb/gillespie_*.deb "$second"/deb/gillespie_*.deb
echo "package check: a second build in $second gives the same bytes"

cd build/test
ctest --output-on-failure --parallel "$(nproc)" --timeout 120
