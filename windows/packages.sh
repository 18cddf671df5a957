#!/usr/bin/env bash
# Makes the two packages for Windows users from the built program:
#   OUT/gillespie-VERSION-win64.zip   gillespie.exe, LICENSE.txt, LIESMICH.txt
#   OUT/gillespie-VERSION-setup.exe   the installer (windows/installer.nsi)
# The Windows build runs it (cmake --build DIR --target packages), which
# knows the program, the version and the icon:
#   windows/packages.sh PROGRAM VERSION ICON OUT
# The texts get Windows' line ends (and the German read-me a UTF-8 byte
# order mark, so that every Notepad reads its umlauts); the read-me loses
# its links to files the zip does not hold. Both files are the
# same bytes from the same inputs: every packed file gets the time of the
# newest entry in debian/changelog (SOURCE_DATE_EPOCH, if set, instead), as
# the Debian package's files do, the zip's entries are sorted and carry no
# extra fields, and the installer stores no file times.
set -euo pipefail
program=$1 version=$2 icon=$3 out=$4
src=$(cd "$(dirname "$0")/.." && pwd)
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$src/debian/changelog" -STimestamp)}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# crlf FILE: FILE with every line ended by CR LF.
crlf() {
    sed -e 's/\r$//' -e 's/$/\r/' "$1"
}
cp "$program" "$stage/gillespie.exe"
crlf "$src/LICENSE" >"$stage/LICENSE.txt"
# The read-me as it reads in a text editor beside the program
# (windows/liesmich.sed).
sed -f "$src/windows/liesmich.sed" "$src/LIESMICH.md" >"$stage/LIESMICH.md"
{
    printf '\357\273\277'
    crlf "$stage/LIESMICH.md"
} >"$stage/LIESMICH.txt"
rm "$stage/LIESMICH.md"
chmod 0755 "$stage/gillespie.exe"
chmod 0644 "$stage/LICENSE.txt" "$stage/LIESMICH.txt"
touch --date="@$epoch" "$stage"/*

mkdir -p "$out"
zip=$out/gillespie-$version-win64.zip
setup=$out/gillespie-$version-setup.exe
rm -f "$zip" "$setup"
# zip writes local times: in UTC they are the epoch's.
(cd "$stage" && printf '%s\n' * | LC_ALL=C sort | TZ=UTC zip -X -D -9 -q "$zip" -@)
# -WX: a warning fails the build. makensis reads its arguments in the
# locale's character set and gives up on a path it cannot convert (an
# umlaut in the C locale): it runs in C.UTF-8, which every Debian has, and
# reads the script as the UTF-8 it is, whatever the user's locale.
LC_ALL=C.UTF-8 makensis -INPUTCHARSET UTF8 -V2 -WX -DVERSION="$version" -DPROGRAM="$stage/gillespie.exe" \
    -DLICENSE="$stage/LICENSE.txt" -DICON="$icon" -DOUTFILE="$setup" "$src/windows/installer.nsi"
echo "$zip"
echo "$setup"
