#!/usr/bin/env bash
# Checks what `cmake --install` makes of the build in $1 and the Debian
# package $2: the program, a desktop entry with its icon that
# desktop-file-validate accepts, the icon in the hicolor theme, AppStream
# metadata that appstreamcli accepts, and the man page in section 1 (the
# program is in bin/), in English and in German, each rendered by man
# without a warning, with its sections and where to report a problem, and
# found by man for its locale. The package must also pass lintian without a
# single tag, carry its copyright and changelog and nothing else, and depend
# on the library's runtime package of this release.
set -euo pipefail
build=$(cd "$1" && pwd)
deb=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "install check: $*" >&2
    exit 1
}

installed=(
    bin/gillespie
    share/applications/gillespie.desktop
    share/icons/hicolor/scalable/apps/gillespie.svg
    share/man/man1/gillespie.1.gz
    share/man/de/man1/gillespie.1.gz
    share/metainfo/org.example.gillespie.metainfo.xml
)

# check_tree ROOT: the installed files under ROOT, and that they work.
check_tree() {
    local root=$1 f
    for f in "${installed[@]}"; do
        test -f "$root/$f" || fail "$root/$f missing"
    done
    test -x "$root/bin/gillespie" || fail "$root/bin/gillespie cannot be run"
    local entry=$root/share/applications/gillespie.desktop
    desktop-file-validate "$entry" || fail "$entry not valid"
    grep -qx 'Exec=gillespie' "$entry" || fail "$entry does not start gillespie"
    grep -qx 'Icon=gillespie' "$entry" || fail "$entry does not name the icon"
    local meta=$root/share/metainfo/org.example.gillespie.metainfo.xml
    appstreamcli validate --no-net --pedantic --no-color "$meta" >"$work/as.txt" 2>&1 ||
        fail "appstreamcli rejects $meta: $(cat "$work/as.txt")"
    grep -q '<launchable type="desktop-id">gillespie.desktop</launchable>' "$meta" ||
        fail "$meta does not launch the desktop entry"
    check_man "$root/share/man" man1 C.UTF-8 \
        NAME SYNOPSIS DESCRIPTION KEYS 'EXIT STATUS' DIAGNOSTICS 'REPORTING BUGS'
    check_man "$root/share/man" de/man1 de_DE.UTF-8 \
        BEZEICHNUNG ÜBERSICHT BESCHREIBUNG TASTEN EXIT-STATUS DIAGNOSE 'FEHLER MELDEN'
}

# check_man MANDIR DIR LOCALE SECTION...: the page MANDIR/DIR/gillespie.1.gz
# renders in LOCALE without a warning, has these sections and names the
# address to report problems to, and it is the page man finds in MANDIR for
# a user in LOCALE, asked for section 1 or for none.
check_man() {
    local mandir=$1 page=$1/$2/gillespie.1.gz locale=$3 warnings section found
    shift 3
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/man.txt") ||
        fail "man cannot show $page"
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    for section in "$@"; do
        grep -qx "$section" "$work/man.txt" || fail "$page has no $section section"
    done
    grep -q 'https://gillespie\.example\.org/issues' "$work/man.txt" ||
        fail "$page does not say where to report a problem"
    for section in 1 ''; do
        found=$(LC_ALL=$locale MANPATH=$mandir man -w $section gillespie) ||
            fail "man finds no page in $mandir"
        [ "$found" = "$page" ] ||
            fail "man ${section:+$section }gillespie finds $found for $locale, not $page"
    done
}

cmake --install "$build" --prefix "$work/tree" >/dev/null
check_tree "$work/tree"

# The package: Debian's checker has nothing to say, not even a pedantic
# note, and the metadata validates as the unpacked tree a software centre
# reads.
tags=$(lintian -I --pedantic "$deb" 2>/dev/null) || fail "lintian failed on $deb"
[ -z "$tags" ] || fail "lintian on $(basename "$deb"):"$'\n'"$tags"
# The runtime package is the one the library's -dev package depends on:
# liballegro4.4 on Debian 12, liballegro4.4t64 on Debian 13.
runtime=$(dpkg-query -W -f='${Depends}' liballegro4-dev | tr ',' '\n' |
    grep -o -m1 '^ *liballegro4\.4[^ ]*' | tr -d ' ') ||
    fail "liballegro4-dev depends on no liballegro4.4 runtime package"
depends=$(dpkg-deb -f "$deb" Depends)
tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | grep -q -x -F "$runtime" ||
    fail "Depends does not name $runtime: $depends"
dpkg-deb -x "$deb" "$work/deb"
check_tree "$work/deb/usr"
appstreamcli validate-tree --no-net --no-color "$work/deb" >"$work/as.txt" 2>&1 ||
    fail "appstreamcli rejects the package tree: $(cat "$work/as.txt")"
extra=$(cd "$work/deb/usr" && find . -type f | sed 's|^\./||' | sort |
    grep -v -x -F "${installed[@]/#/-e}" -e share/doc/gillespie/copyright \
        -e share/doc/gillespie/changelog.gz || true)
[ -z "$extra" ] || fail "unexpected files in the package: $extra"
echo "install check: tree and $(basename "$deb") (Depends: $depends) fine"
