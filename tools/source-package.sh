#!/usr/bin/env bash
# The Debian source package, as a maintainer uploads it: dpkg-source makes
# OUT/gillespie_VERSION.dsc and OUT/gillespie_VERSION.tar.xz (a native
# package) from the files git tracks, as they are in the tree, and this
# release's lintian -I --pedantic must print nothing about them. Two runs
# give the same bytes, whatever times, modes and folder the source has:
# every file gets the changelog's time and the modes git knows (0755 for a
# program, 0644 for the rest), and the tarball's order and owners are
# dpkg-source's own (sorted, root). LINTIAN=no leaves lintian out.
#   tools/source-package.sh OUT     OUT is made when missing
# Needs what ./package.sh installs (dpkg-dev, git), and lintian unless left
# out.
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

note="lintian left out"
if [ "${LINTIAN:-}" != no ]; then
    # The Standards-Version is the current policy's (Debian 13's). An older
    # release's lintian knows policy only up to its own release's and says
    # newer-standards-version for every package made for a later one: on
    # such a release that one tag, and no other, is left out, and the note
    # says so.
    standards=$(sed -n 's/^Standards-Version: *//p' gillespie/debian/control)
    known=$(grep -o -m1 '"version" *: *"[0-9.]*"' /usr/share/lintian/data/debian-policy/releases.json |
        grep -o '[0-9][0-9.]*')
    suppress=()
    note="lintian printed nothing"
    if dpkg --compare-versions "$known" lt "$standards"; then
        suppress=(--suppress-tags newer-standards-version)
        note="lintian printed nothing but that it knows policy up to $known, not $standards"
    fi
    status=0
    tags=$(lintian -I --pedantic "${suppress[@]}" "$out/$name.dsc" 2>&1) || status=$?
    tags=$(grep -v -x -F 'running with root privileges is not recommended!' <<<"$tags" || true)
    if [ "$status" -ne 0 ] || [ -n "$tags" ]; then
        printf 'source package: lintian on %s:\n%s\n' "$name.dsc" "$tags" >&2
        exit 1
    fi
fi
echo "source package: $out/$name.dsc and $name.tar.xz ($note)"
