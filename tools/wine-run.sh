#!/bin/sh
# Runs a Windows program under Wine: the Windows build's
# CMAKE_CROSSCOMPILING_EMULATOR, through which ctest runs its tests.
#
#   tools/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# The Wine prefix PREFIX lies in the build folder, never ~/.wine; it is made
# the first time, once, under a lock, when tests start side by side. They
# then share its wineserver, which console programs can. Wine writes none of
# its own messages, makes no menu entries, and runs without an X display.
# Wine reads Unix paths in the locale's character set: it runs in C.UTF-8,
# so that a path with an umlaut is the path, whatever the user's locale.
set -e
prefix=$1
shift
export WINEPREFIX="$prefix" HOME="$prefix.home" WINEDEBUG=-all
export WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d LC_ALL=C.UTF-8
unset DISPLAY
if [ ! -f "$prefix/made" ]; then
    mkdir -p "$HOME"
    flock "$prefix.lock" sh -c \
        '[ -f "$WINEPREFIX/made" ] || { wineboot --init && wineserver -w && touch "$WINEPREFIX/made"; }'
fi
exec wine "$@"
