#!/usr/bin/env bash
# Checks that the packages are reproducible whatever times the source files
# carry and wherever the source lies: a second ./package.sh --all, from a
# copy whose every file is dated 2001, in a folder under TMPDIR whose path
# has spaces, umlauts and other characters a file manager allows, leaves the
# same files with the same bytes as the first one in build/ (./package.sh
# --all, which ./test.sh runs before its tests). The copy holds what git
# tracks, as the package's own copy does, and no git metadata: its
# ./package.sh takes the tree as it finds it. It is given the first build's
# Windows library, which tools/windows.sh then reuses: built anew it gives
# the same bytes from such a folder too, but takes longer (docs/tests.md);
# the new systems of tools/fresh-debian.sh build it there. The browser build's
# library is given too, where the first build made one.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
fail() {
    echo "package check: $*" >&2
    exit 1
}
second=$(mktemp -d)
trap 'rm -rf "$second"' EXIT
folder="$second/Eigene Dateien/Schüler Ordner (2) & 'Test'"
copy=$folder/gillespie
copy_source "$copy"
find "$copy" -exec touch --no-dereference --date=2001-01-01T00:00:00Z {} +
# Hard links where both lie on one file system, else a copy (TMPDIR on a
# tmpfs, as Debian 13's /tmp is).
library=(build/windows/allegro/install build/windows/allegro/stamp)
for f in "${library[@]}"; do
    [ -e "$f" ] || fail "$f is missing: ./package.sh --all builds it"
done
mkdir -p "$copy/build/windows/allegro"
cp -al "${library[@]}" "$copy/build/windows/allegro/" 2>/dev/null || {
    rm -rf "$copy/build/windows/allegro/"*
    cp -a "${library[@]}" "$copy/build/windows/allegro/"
}
# The same for the browser build's library (tools/web.sh), where the first
# build made the page.
web_library=(build/web/allegro/install build/web/allegro/stamp)
if [ -e build/web/allegro/stamp ]; then
    mkdir -p "$copy/build/web/allegro"
    cp -al "${web_library[@]}" "$copy/build/web/allegro/" 2>/dev/null || {
        rm -rf "$copy/build/web/allegro/"*
        cp -a "${web_library[@]}" "$copy/build/web/allegro/"
    }
fi
# The second build of the Raspberry Pi's packages has no need of lintian
# again: its bytes are the first one's.
LINTIAN=no "$copy/package.sh" --all >"$second/package.out" 2>&1 || {
    cat "$second/package.out" >&2
    fail "the second build failed"
}
# The files it left, listed at the end of what it printed, relative to the
# copy; each must be the same file of the first build.
mapfile -t built < <(sed -n '/it left:$/,$p' "$second/package.out" | tail -n +2 |
    sed -e 's/^  //' -e 's/ ([0-9]* KB)$//')
printf '%s\n' "${built[@]}" | grep -q -x "build/deb/gillespie_.*_$(dpkg --print-architecture)\.deb" || {
    cat "$second/package.out" >&2
    fail "the second build left no Debian package for this machine"
}
for f in "${built[@]}"; do
    [ -f "$f" ] || fail "the second build left $f, the first none: ./package.sh --all builds it"
    sha256sum "$f" "$copy/$f"
    cmp "$f" "$copy/$f" ||
        fail "$f differs between the two builds (the first must be ./package.sh --all of this tree)"
done
echo "package check: a second build from a copy dated 2001, in \"$folder\", gives the same bytes (${#built[@]} packages)"
