#!/usr/bin/env bash
# Installs what is missing; builds the program with its tests and tools,
# for Linux and for Windows, and every package (./package.sh --all); then
# runs every test and check with ctest (docs/tests.md lists them by label).
# Exits non-zero on any failure.
#   CTEST_PARALLEL_LEVEL=N ./test.sh   N cases side by side, four more than
#                                      there are cores unless set
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
# step WHAT: says how long the steps since the last call took, so that a
# slow run shows where its time went.
step_start=$SECONDS
step() {
    echo "test.sh: $1 took $((SECONDS - step_start)) s"
    step_start=$SECONDS
}
# One apt run for everything, the Windows build's packages too.
install_missing "${build_packages[@]}" "${screen_packages[@]}" "${test_packages[@]}" \
    "${plot_packages[@]}" "${package_packages[@]}" "${windows_packages[@]}" \
    "${maintainer_packages[@]}"
# That is every build need debian/control names, as dpkg reads it.
dpkg-checkbuilddeps
step "installing what was missing"

# The packages for the Raspberry Pi's systems (tools/arm.sh), built by
# ./package.sh --all below and proven under qemu-user by tests/arm_test.cpp;
# where no root can be made (inside the roots of tools/fresh-debian.sh),
# they are left out.
if arm_why=$(tools/arm.sh possible); then
    arm=(-DARM_DIR="$(tools/arm.sh dir)")
else
    arm=(-DARM_DIR=)
    echo "arm check: left out, as $arm_why: no arm64 or armhf package is built or run under qemu"
fi

# The package's own test, run by ctest in a new system (check_autopkgtest);
# where none can be made (inside the roots of tools/fresh-debian.sh), it is
# skipped, and this says why.
if ! autopkgtest_why=$(tools/autopkgtest.sh possible); then
    echo "autopkgtest check: left out, as $autopkgtest_why"
fi

# The page for web browsers (tools/web.sh), built by ./package.sh --all below
# with the browser build's sampling tests; inside the roots of
# tools/fresh-debian.sh it is left out.
if web_why=$(tools/web.sh possible); then
    web=(-DWEB_PAGE="$PWD/build/web/gillespie.html")
    install_missing "${web_packages[@]}"
else
    web=(-DWEB_PAGE=)
    echo "web check: left out, as $web_why: no page for browsers is built or tested"
fi

# The Windows program with its sampling tests (tools/windows.sh); the Linux
# tests run that program under Wine too, and the packages that ./package.sh
# leaves in build/deb and build/windows.
. tools/windows.sh
configure_and_build_windows build/windows/program -DBUILD_TESTING=ON
configure_and_build build/test -DBUILD_TESTING=ON -DBUILD_TOOLS=ON \
    -DWINDOWS_PROGRAM="$PWD/build/windows/program/gillespie.exe" \
    -DWINDOWS_PACKAGES="$PWD/build/windows" -DDEB_DIR="$PWD/build/deb" "${arm[@]}" "${web[@]}"
step "the Windows and Linux builds"
./package.sh --all
step "the packages"

# Most cases spend most of their time waiting for the rows' 200 ms
# (docs/tests.md), so ctest runs four more cases side by side than there
# are cores, unless CTEST_PARALLEL_LEVEL says otherwise; the cases that
# start a Windows session count as two (tests/CMakeLists.txt).
cd build/test
ctest --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(($(nproc) + 4))}" --timeout 120
step "the tests"
