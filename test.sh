#!/usr/bin/env bash
# Installs what is missing, checks the format, the icon and the read-mes'
# links, builds with the tests (for Linux, and for Windows), builds and
# checks the Debian package and the Windows packages and runs every test,
# the Windows ones under Wine. Exits non-zero on any failure.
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
    "${plot_packages[@]}" "${package_packages[@]}" "${windows_packages[@]}"
# That is every build need debian/control names, as dpkg reads it.
dpkg-checkbuilddeps
step "installing what was missing"

mapfile -t sources < <(find src harness tests bench tools -name '*.cpp' -o -name '*.h' -o -name '*.c' 2>/dev/null)
clang-format --dry-run --Werror "${sources[@]}"

# The three drawings of the icon are what tools/icon.sh makes of its rectangles.
icons=$(mktemp -d)
second=$(mktemp -d)
plot=$(mktemp -d)
trap 'rm -rf "$icons" "$second" "$plot"' EXIT
tools/icon.sh "$icons"
cmp "$icons/gillespie.svg" data/gillespie.svg
cmp "$icons/icon.xpm" src/icon.xpm
cmp "$icons/gillespie.ico" windows/gillespie.ico

# The read-mes point to each other, and their links and pictures are there.
tests/check_docs.sh
step "the format, icon and read-me checks"

# The packages for the Raspberry Pi's systems (tools/arm.sh) are built by
# ./package.sh below and proven under qemu-user by tests/arm_test.cpp, in
# new roots unpacked from pristine ones, made meanwhile; where no root can
# be made (inside the roots of tools/fresh-debian.sh), they are left out.
if arm_why=$(tools/arm.sh possible); then
    arm=(-DARM_DIR="$(tools/arm.sh dir)" -DDEB_DIR="$PWD/build/deb")
    arm_on=1
    mkdir -p build
    tools/arm.sh bases >build/arm-bases.log 2>&1 &
    bases=$!
else
    arm=(-DARM_DIR= -DDEB_DIR=)
    echo "arm check: left out, as $arm_why: no arm64 or armhf package is built or run under qemu"
fi

# The Windows program with its sampling tests (tools/windows.sh); the Linux
# tests run that program under Wine too, and the installer that ./package.sh
# below leaves in build/windows.
. tools/windows.sh
configure_and_build_windows build/windows/program -DBUILD_TESTING=ON
configure_and_build build/test -DBUILD_TESTING=ON -DBUILD_TOOLS=ON \
    -DWINDOWS_PROGRAM="$PWD/build/windows/program/gillespie.exe" \
    -DWINDOWS_PACKAGES="$PWD/build/windows" "${arm[@]}"
step "the Windows and Linux builds"

# The sampling picture shows what the sampling unit draws now: the figures
# drawn again are the committed ones, and the committed picture carries the
# checksums of exactly those figures and the script that draws them.
tools/sampling-plot.sh "$plot" build/test
redraw="tools/sampling-plot.sh draws docs/sampling.dat and docs/sampling.png again"
diff -u docs/sampling.dat "$plot/sampling.dat" || { echo "$redraw" >&2; exit 1; }
stamp=$(build/test/tools/png_text get docs/sampling.png "Drawn from")
[ "$stamp" = "$(build/test/tools/png_text get "$plot/sampling.png" "Drawn from")" ] ||
    { echo "docs/sampling.png is not drawn from these figures; $redraw" >&2; exit 1; }
echo "sampling picture check: docs/sampling.dat and docs/sampling.png show what the unit draws"
step "the sampling picture"

# package SRC OUT WINDOWS_OUT: builds the packages of the source in SRC into
# OUT and WINDOWS_OUT, its output in OUT.log, shown only when the build fails.
package() {
    if ! "$1/package.sh" "${@:2}" >"$2.log" 2>&1; then
        tail -n 40 "$2.log" >&2
        echo "package.sh failed; the whole output is in $2.log" >&2
        exit 1
    fi
}
package . build/deb build/windows
tests/check_install.sh build/test build/deb/gillespie_*_"$(dpkg --print-architecture)".deb
tests/check_windows_zip.sh build/windows/gillespie-*-win64.zip build/windows/program/gillespie.exe
step "the packages"
# The packages are reproducible whatever times the source files carry and
# wherever the source lies: a second build, from a copy whose every file is
# dated 2001, in a folder under TMPDIR whose path has spaces, umlauts and
# other characters a file manager allows, gives the same bytes, the Debian
# package and the three for Windows. The copy holds what git tracks, as the
# package's own copy does, and no git metadata: its ./package.sh takes the
# tree as it finds it. It is given the first build's Windows library, which
# tools/windows.sh then reuses: built anew it gives the same bytes from
# such a folder too, but takes some 40 s on 2 cores, in each of the three
# runs of .ci/run; the new systems of tools/fresh-debian.sh build it there.
folder="$second/Eigene Dateien/Schüler Ordner (2) & 'Test'"
copy_source "$folder/gillespie"
find "$folder/gillespie" -exec touch --no-dereference --date=2001-01-01T00:00:00Z {} +
mkdir -p "$folder/gillespie/build/windows/allegro"
# Hard links where both lie on one file system, else a copy (TMPDIR on a
# tmpfs, as Debian 13's /tmp is).
library=(build/windows/allegro/install build/windows/allegro/stamp)
cp -al "${library[@]}" "$folder/gillespie/build/windows/allegro/" 2>/dev/null || {
    rm -rf "$folder/gillespie/build/windows/allegro/"*
    cp -a "${library[@]}" "$folder/gillespie/build/windows/allegro/"
}
# The second build of the Raspberry Pi's packages has no need of lintian
# again: its bytes are the first one's.
LINTIAN=no package "$folder/gillespie" "$folder/deb" "$folder/windows"
built=("deb/gillespie_*_$(dpkg --print-architecture).deb" 'windows/gillespie-*-win64.zip' 'windows/gillespie-*-setup.exe' 'windows/gillespie-*-win64.msi')
[ -z "${arm_on:-}" ] ||
    built+=('deb/gillespie_*_arm64.deb' 'deb/bookworm/gillespie_*_armhf.deb' 'deb/trixie/gillespie_*_armhf.deb')
for f in "${built[@]}"; do
    sha256sum build/$f "$folder"/$f
    cmp build/$f "$folder"/$f
done
echo "package check: a second build from a copy dated 2001, in \"$folder\", gives the same bytes (${#built[@]} packages)"
step "the second build of the packages"

# The sampling tests as a Windows program, under Wine.
(cd build/windows/program && ctest --output-on-failure --parallel "$(nproc)" --timeout 120)
step "the Windows sampling tests"
# And for arm64 and armhf, cross-built in the build roots and run there
# under qemu-user; then the pristine roots the install proofs unpack.
if [ -n "${bases:-}" ]; then
    tools/arm.sh tests
    wait "$bases" || { tail -n 40 build/arm-bases.log >&2; exit 1; }
    grep '^arm: ' build/arm-bases.log || true
    step "the arm sampling tests and the roots for the arm cases"
fi
# Most cases spend most of their time waiting for the rows' 200 ms: on 2
# cores, ctest with --parallel 2 used 254 s of CPU in 540 s, with
# --parallel 6 267 s in 230 s. So ctest runs four more cases side by side
# than there are cores; the cases that start a Windows session count as
# two (tests/CMakeLists.txt).
cd build/test
ctest --output-on-failure --parallel $(($(nproc) + 4)) --timeout 120
step "the tests"
