#!/usr/bin/env bash
# Installs what is missing and builds the Debian package as Debian builds
# its own (dpkg-buildpackage with debhelper), in a copy of the source under
# build/deb, so that nothing is written into the source tree or next to it.
# Leaves build/deb/gillespie_VERSION_ARCH.deb.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
install_missing "${build_packages[@]}" "${package_packages[@]}"

out=build/deb
rm -rf "$out"
mkdir -p "$out/src/gillespie"
# The source as a clone has it: everything but the builds and git's own.
tar -c --exclude=./build --exclude=./.git . | tar -x -C "$out/src/gillespie"
(cd "$out/src/gillespie" && dpkg-buildpackage -us -uc -b)
mv "$out"/src/*.deb "$out"/
rm -rf "$out/src"
ls "$out"/*.deb
