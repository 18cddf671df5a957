#!/usr/bin/env bash
# Makes the three packages for Windows users from the built program:
#   OUT/gillespie-VERSION-win64.zip   gillespie.exe, LICENSE.txt, LIESMICH.txt
#   OUT/gillespie-VERSION-setup.exe   the installer (windows/installer.nsi)
#   OUT/gillespie-VERSION-win64.msi   the same for a school's roll-out, as a
#                                     Windows Installer package
#                                     (windows/installer.wxs)
# The Windows build runs it (cmake --build DIR --target packages), which
# knows the program, the version and the icon:
#   windows/packages.sh PROGRAM VERSION ICON OUT
# The texts get Windows' line ends (and the German read-me a UTF-8 byte
# order mark, so that every Notepad reads its umlauts); the read-me loses
# its links to files the zip does not hold. Both files are the
# same bytes from the same inputs: every packed file gets the time of the
# newest entry in debian/changelog (SOURCE_DATE_EPOCH, if set, instead), as
# the Debian package's files do, the zip's entries are sorted and carry no
# extra fields, and the installer stores no file times. The Windows
# Installer package's codes are made from what it holds, and its times are
# the epoch (wixl takes them from the clock: it runs under faketime, its
# clock stopped there, so that a slow run cannot cross into the next second).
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
msi=$out/gillespie-$version-win64.msi
rm -f "$zip" "$setup" "$msi"
# zip writes local times: in UTC they are the epoch's.
(cd "$stage" && printf '%s\n' * | LC_ALL=C sort | TZ=UTC zip -X -D -9 -q "$zip" -@)
# -WX: a warning fails the build. makensis reads its arguments in the
# locale's character set and gives up on a path it cannot convert (an
# umlaut in the C locale): it runs in C.UTF-8, which every Debian has, and
# reads the script as the UTF-8 it is, whatever the user's locale.
LC_ALL=C.UTF-8 makensis -INPUTCHARSET UTF8 -V2 -WX -DVERSION="$version" -DPROGRAM="$stage/gillespie.exe" \
    -DLICENSE="$stage/LICENSE.txt" -DICON="$icon" -DOUTFILE="$setup" "$src/windows/installer.nsi"

# guid TEXT: a GUID made from TEXT's SHA-1, as a version 5 GUID is made
# from its name: the same for the same TEXT, another for another.
guid() {
    local h
    h=$(printf '%s' "$1" | sha1sum)
    printf '%s-%s-5%s-%x%s-%s\n' "${h:0:8}" "${h:8:4}" "${h:13:3}" \
        $(((16#${h:16:1} & 3) | 8)) "${h:17:3}" "${h:20:12}"
}
# wixl finds the files in the folder it runs in: the two the package
# installs, the icon of its entry under Apps, and the description.
mkdir "$stage/msi"
cp -p "$stage/gillespie.exe" "$stage/LICENSE.txt" "$stage/msi/"
cp "$icon" "$stage/msi/gillespie.ico"
cp "$src/windows/installer.wxs" "$stage/msi/"
# The entry under Apps gives the installed files' size in KiB, rounded up.
bytes=$(($(stat -c %s "$stage/msi/gillespie.exe") + $(stat -c %s "$stage/msi/LICENSE.txt")))
# Each version is another product, so that the next one replaces it; each
# package of other contents another package.
product=$(guid "gillespie-$version")
package=$(guid "gillespie-$version $(cd "$stage/msi" && cat -- * | sha256sum)")
when=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
(cd "$stage/msi" && TZ=UTC NO_FAKE_STAT=1 FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f "$when" wixl -a x64 \
    -D Version="$version" -D ProductCode="$product" -D Size=$(((bytes + 1023) / 1024)) \
    -o "$msi" installer.wxs)
# wixl gives the package a random code and the language of its template
# as English: both are set here. It also makes every shortcut advertised
# (its target the feature, which Windows shows without an icon when the
# package has none for it): the Start-menu entry is made a plain shortcut
# to the program, as the installer's is.
msibuild "$msi" -q "UPDATE \`Shortcut\` SET \`Target\` = '[#gillespie.exe]' WHERE \`Shortcut\` = 'StartMenu'"
msibuild "$msi" -s "Gillespie-Algorithmus $version" "The Gillespie demonstration developers" \
    "x64;1031" "{${package^^}}"

echo "$zip"
echo "$setup"
echo "$msi"
