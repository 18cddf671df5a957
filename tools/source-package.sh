#!/usr/bin/env bash
# The Debian source package, as a maintainer uploads it: dpkg-source makes
# OUT/gillespie_VERSION.dsc and OUT/gillespie_VERSION.tar.xz (a native
# package) from the files git tracks, as they are in the tree
# (tests/check_source.sh checks them). Two runs give the same bytes,
# whatever times, modes and folder the source has: every file gets the
# changelog's time and the modes git knows (0755 for a program, 0644 for
# the rest), and the tarball's order and owners are dpkg-source's own
# (sorted, root).
#   tools/source-package.sh OUT     OUT is made when missing
# Needs what ./package.sh installs (dpkg-dev, git).
set -euo pipefail
out=$(realpath -m "${1:?tools/source-package.sh OUT}")
cd "$(dirname "$0")/.."
. tools/setup.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy_source "$work/gillespie"
cd "$work/gillespie"
find . -type d -exec chmod 0755 {} +
find . -type f -perm /111 -exec chmod 0755 {} +
find . -type f ! -perm /111 -exec chmod 0644 {} +
when=$(dpkg-parsechangelog -S Timestamp)
find . -exec touch --no-dereference --date=@"$when" {} +
dpkg-source --build . >"$work/dpkg-source.log" 2>&1 || {
    cat "$work/dpkg-source.log" >&2
    exit 1
}
cd "$work"
name=gillespie_$(dpkg-parsechangelog -l gillespie/debian/changelog -S Version)
mkdir -p "$out"
rm -f "$out/$name.dsc" "$out/$name.tar.xz"
mv "$name.dsc" "$name.tar.xz" "$out/"

echo "source package: $out/$name.dsc and $name.tar.xz"
