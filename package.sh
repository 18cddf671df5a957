#!/usr/bin/env bash
# Installs what is missing and builds the Debian package as Debian builds
# its own (dpkg-buildpackage with debhelper), in a copy of the source under
# the output folder, so that nothing is written into the source tree or next
# to it. Leaves OUT/gillespie_VERSION_ARCH.deb, and those for the Raspberry
# Pi (tools/arm.sh): OUT/gillespie_VERSION_arm64.deb and
# OUT/RELEASE/gillespie_VERSION_armhf.deb. Then the packages for
# Windows users, from the Windows build in build/windows/program: leaves
# WINDOWS_OUT/gillespie-VERSION-win64.zip, gillespie-VERSION-setup.exe and
# gillespie-VERSION-win64.msi.
#   ./package.sh [OUT [WINDOWS_OUT]]   OUT is build/deb and WINDOWS_OUT
#                          build/windows unless given; outside the source
#                          tree, or under its build/
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/build/deb}")
windows_out=$(realpath -m "${2:-$(dirname "$0")/build/windows}")
cd "$(dirname "$0")"
. tools/setup.sh
install_missing "${build_packages[@]}" "${package_packages[@]}" \
    "${windows_packages[@]}"

# Only what this script makes there is removed first.
mkdir -p "$out"
rm -rf "$out/src" "$out"/gillespie_*.deb
# The source as a clone has it (tools/setup.sh's copy_source). Built with
# the build profile nocheck: ./test.sh runs the tests, and debian/control
# names what they need under <!nocheck>.
copy_source "$out/src/gillespie"
(cd "$out/src/gillespie" && DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b -Pnocheck)
mv "$out"/src/*.deb "$out"/
rm -rf "$out/src"
ls "$out"/*.deb

# The packages for the Raspberry Pi's systems, arm64 and armhf, each built
# by Debian's cross build in a root of its own (tools/arm.sh), where roots
# can be made.
if arm_why=$(tools/arm.sh possible); then
    tools/arm.sh packages "$out"
else
    echo "package: the arm64 and armhf packages are left out: $arm_why"
fi

# The Windows packages, made from the same build that ./test.sh tests
# under Wine; only what they hold is built.
. tools/windows.sh
configure_windows build/windows/program -DWINDOWS_PACKAGE_DIR="$windows_out"
cmake --build build/windows/program --parallel "$(nproc)" --target packages
