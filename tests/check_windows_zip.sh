#!/usr/bin/env bash
# Checks the zip for Windows users against the source and the program built:
#   tests/check_windows_zip.sh ZIP PROGRAM
# It holds gillespie.exe (PROGRAM's bytes), LICENSE.txt and LIESMICH.txt
# and nothing else, with no folders; the texts end every line with CR LF
# and are the project's LICENSE and LIESMICH.md once the CRs are taken out,
# the read-me after a UTF-8 byte order mark; every entry has the same time.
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
# text NAME SOURCE SKIP: the entry NAME, after its first SKIP bytes, is
# SOURCE with CR LF line ends.
text() {
    unzip -p "$zip" "$1" | tail -c +$(($3 + 1)) >"$body"
    ! grep -q -v $'\r$' "$body" || fail "$1 has a line that does not end with CR LF"
    tr -d '\r' <"$body" | cmp - "$2" || fail "$1 is not $2 with CR LF line ends"
}
text LICENSE.txt LICENSE 0
text LIESMICH.txt LIESMICH.md 3
[ "$(unzip -p "$zip" LIESMICH.txt | head -c 3 | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
    fail "LIESMICH.txt does not start with a UTF-8 byte order mark"
times=$(unzip -Z -T "$zip" | awk '$1 ~ /^-/ { print $7 }' | sort -u | wc -l)
[ "$times" -eq 1 ] || fail "its entries carry $times different times"
echo "zip check: $zip holds the program, LICENSE.txt and LIESMICH.txt as they should be"
