#!/usr/bin/env bash
# Checks what `cmake --install` and `cpack` make of the build in $1: the
# program, a desktop entry that desktop-file-validate accepts and a man page
# in section 6 that man renders without a warning, both in the install tree
# and in the Debian package, whose Depends must name the library's runtime
# package.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "install check: $*" >&2
    exit 1
}

# check_tree ROOT: the three installed files under ROOT, and that they work.
check_tree() {
    local root=$1
    test -x "$root/bin/gillespie" || fail "$root/bin/gillespie missing"
    local entry=$root/share/applications/gillespie.desktop
    test -f "$entry" || fail "$entry missing"
    desktop-file-validate "$entry" || fail "$entry not valid"
    grep -qx 'Exec=gillespie' "$entry" || fail "$entry does not start gillespie"
    local page=$root/share/man/man6/gillespie.6.gz
    test -f "$page" || fail "$page missing"
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/man.txt") ||
        fail "man cannot show $page"
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    for section in NAME SYNOPSIS DESCRIPTION KEYS 'EXIT STATUS' DIAGNOSTICS; do
        grep -qx "$section" "$work/man.txt" || fail "$page has no $section section"
    done
}

cmake --install "$build" --prefix "$work/tree" >/dev/null
check_tree "$work/tree"

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack failed"
deb=$(ls "$build"/gillespie_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'liballegro4\.4' <<<"$depends" || fail "Depends does not name liballegro4.4: $depends"
dpkg-deb -x "$deb" "$work/deb"
check_tree "$work/deb/usr"
# Nothing else goes into the package.
extra=$(cd "$work/deb" && find . -type f | sort | grep -v -x -e ./usr/bin/gillespie \
    -e ./usr/share/applications/gillespie.desktop -e ./usr/share/man/man6/gillespie.6.gz || true)
[ -z "$extra" ] || fail "unexpected files in the package: $extra"
echo "install check: tree and $(basename "$deb") (Depends: $depends) fine"
