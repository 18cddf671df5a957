#!/usr/bin/env bash
# Checks the zip for Windows users against the source and the program built:
#   tests/check_windows_zip.sh ZIP PROGRAM
# It holds gillespie.exe (PROGRAM's bytes), LICENSE.txt and LIESMICH.txt
# and nothing else, with no folders; the texts end every line with CR LF,
# the read-me after a UTF-8 byte order mark; every entry has the same time.
# LICENSE.txt is the project's LICENSE once the CRs are taken out.
# LIESMICH.txt is LIESMICH.md as it reads beside the program: every section
# of it, and no link, picture or word of one that the zip does not hold.
set -euo pipefail
zip=$1 program=$2
cd "$(dirname "$0")/.."
fail() {
    echo "zip check: $*" >&2
    exit 1
}
unzip -tq "$zip" >/dev/null || fail "$zip does not test as a sound zip"
names=$(unzip -Z1 "$zip" | paste -sd' ' -)
[ "$names" = "LICENSE.txt LIESMICH.txt gillespie.exe" ] || fail "$zip holds: $names"
cmp <(unzip -p "$zip" gillespie.exe) "$program" || fail "its gillespie.exe is not $program"
body=$(mktemp)
trap 'rm -f "$body"' EXIT
# text NAME SKIP: the entry NAME, after its first SKIP bytes, without its
# CRs, into $body; every line ends with CR LF.
text() {
    unzip -p "$zip" "$1" | tail -c +$(($2 + 1)) >"$body"
    ! grep -q -v $'\r$' "$body" || fail "$1 has a line that does not end with CR LF"
    sed -i 's/\r$//' "$body"
}
text LICENSE.txt 0
cmp "$body" LICENSE || fail "LICENSE.txt is not LICENSE with CR LF line ends"
text LIESMICH.txt 3
[ "$(unzip -p "$zip" LIESMICH.txt | head -c 3 | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
    fail "LIESMICH.txt does not start with a UTF-8 byte order mark"
diff <(grep '^#' LIESMICH.md) <(grep '^#' "$body") >&2 ||
    fail "LIESMICH.txt does not have the sections of LIESMICH.md"
! grep -n -e '](' -e '!\[' "$body" >&2 || fail "LIESMICH.txt has a link or a picture"
! grep -n -E -e 'README\.md' -e 'LICENSE($|[^.])' -e '\.png' \
    -e '(^|[^[:alnum:]])Bild($|[^[:alnum:]])' "$body" >&2 ||
    fail "LIESMICH.txt names a file or a picture the zip does not hold"
grep -q 'LICENSE\.txt' "$body" || fail "LIESMICH.txt does not name LICENSE.txt"
times=$(unzip -Z -T "$zip" | awk '$1 ~ /^-/ { print $7 }' | sort -u | wc -l)
[ "$times" -eq 1 ] || fail "its entries carry $times different times"
echo "zip check: $zip holds the program, LICENSE.txt and LIESMICH.txt as they should be"
