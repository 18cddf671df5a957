#!/usr/bin/env bash
# Builds the Debian package for this machine's architecture, as Debian
# builds its own (dpkg-buildpackage with debhelper), in a copy of the source
# under the output folder, so that nothing is written into the source tree
# or next to it; installs only what that build needs. With --all, the
# packages for the other platforms too, each installing what it needs:
# those for the Raspberry Pi (tools/arm.sh), where roots can be made, and
# the Windows users' zip, installer and Windows Installer package, from the
# Windows build in build/windows/program, and the page for web browsers
# (tools/web.sh).
#   ./package.sh [--all] [OUT [WINDOWS_OUT]]
#       OUT/gillespie_VERSION_ARCH.deb; with --all also
#       OUT/gillespie_VERSION_arm64.deb, OUT/RELEASE/gillespie_VERSION_armhf.deb,
#       WINDOWS_OUT/gillespie-VERSION-* and build/web/gillespie.html. OUT is
#       build/deb and WINDOWS_OUT build/windows unless given; outside the
#       source tree, or under its build/. ARM_DIR set empty leaves the
#       Raspberry Pi's packages out, WEB_PAGE set empty the web page.
# It prints what it builds and, at the end, the files it left. The tools'
# whole output goes to build/package.log, whose end is shown when a step
# fails.
set -euo pipefail
all=
if [ "${1:-}" = --all ]; then
    all=1
    shift
fi
case ${1:-} in
-*)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
out=$(realpath -m "${1:-$(dirname "$0")/build/deb}")
windows_out=$(realpath -m "${2:-$(dirname "$0")/build/windows}")
cd "$(dirname "$0")"
. tools/setup.sh
native=$(dpkg --print-architecture)
# A pattern that matches no file stands for none.
shopt -s nullglob

mkdir -p build
log=$PWD/build/package.log
: >"$log"
# What is said goes to the terminal (descriptor 3), whatever goes to the log.
exec 3>&1
say() {
    echo "package.sh: $*" >&3
}
building="the Debian package"
trap 'status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "package.sh: failed while building $building (status $status); the whole log is in $(realpath --relative-base="$PWD" "$log")" >&2
    fi' EXIT

# The files left, in the order they were made.
left=()

# install_needs PACKAGE...: installs the packages that are missing, and says
# how many that was and how large their download.
install_needs() {
    local from=$(($(wc -l <"$log") + 1)) count size
    install_missing "$@"
    count=$(tail -n +"$from" "$log" | grep -o -m1 '[0-9]* newly installed' | cut -d' ' -f1 || true)
    size=$(tail -n +"$from" "$log" | grep -o -m1 'Need to get [^ ]* [a-zA-Z]*' | cut -d' ' -f4,5 || true)
    if [ -n "$count" ]; then
        say "installed $count packages that it needs, a download of ${size:-0 B}"
    fi
}

# The Debian package for this machine: the source as a clone has it
# (tools/setup.sh's copy_source), built with the build profile nocheck, as
# ./test.sh runs the tests.
package_deb() {
    install_needs "${build_packages[@]}" "${package_packages[@]}"
    mkdir -p "$out"
    # Only what this step makes there is removed first.
    rm -rf "$out/src" "$out"/gillespie_*_"$native".deb
    copy_source "$out/src/gillespie"
    (cd "$out/src/gillespie" && DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -us -uc -b -Pnocheck)
    mv "$out"/src/gillespie_*.deb "$out"/
    rm -rf "$out/src"
    left+=("$out"/gillespie_*_"$native".deb)
    # And the source package beside it, as a Debian maintainer uploads it.
    tools/source-package.sh "$out"
    local version
    version=$(dpkg-parsechangelog -SVersion)
    left+=("$out/gillespie_$version.dsc" "$out/gillespie_$version.tar.xz")
}

# The other platforms, with --all, in this order. For each NAME,
# why_not_NAME prints why it cannot be built here and fails, or succeeds
# silently; package_NAME builds it, installing what it needs
# (install_needs), its output in the log, and adds the files it left to
# left.
other_platforms=(arm windows web)
declare -A platform_names=([arm]="the Raspberry Pi's packages, arm64 and armhf"
    [windows]="the Windows users' packages" [web]="the page for web browsers")

# The Raspberry Pi's systems, arm64 and armhf, each built by Debian's cross
# build in a root of its own (tools/arm.sh), where roots can be made.
why_not_arm() {
    tools/arm.sh possible
}
package_arm() {
    install_needs mmdebstrap
    tools/arm.sh packages "$out"
    left+=("$out"/gillespie_*_arm64.deb "$out"/*/gillespie_*_armhf.deb)
}

# The Windows packages, made from the same build that ./test.sh tests under
# Wine; only what they hold is built.
why_not_windows() {
    :
}
package_windows() {
    install_needs "${windows_packages[@]}"
    . tools/windows.sh
    configure_windows build/windows/program -DWINDOWS_PACKAGE_DIR="$windows_out"
    cmake --build build/windows/program --parallel "$(nproc)" --target packages
    local version
    version=$(dpkg-parsechangelog -SVersion)
    left+=("$windows_out/gillespie-$version"-*)
}

# The page for web browsers, one HTML file (tools/web.sh), from the same
# build that ./test.sh tests in the browsers: build/web/gillespie.html.
why_not_web() {
    tools/web.sh possible
}
package_web() {
    install_needs "${web_packages[@]}"
    tools/web.sh build/web
    left+=("$PWD/build/web/gillespie.html")
}

say "the Debian package for $native; the whole log goes to $(realpath --relative-base="$PWD" "$log")"
package_deb >>"$log" 2>&1
if [ -n "$all" ]; then
    for platform in "${other_platforms[@]}"; do
        building=${platform_names[$platform]}
        if why=$("why_not_$platform" 2>>"$log"); then
            say "$building"
            "package_$platform" >>"$log" 2>&1
        else
            say "left out $building: $why"
        fi
    done
else
    say "the other platforms' packages (the Raspberry Pi's, Windows', the web page) come with ./package.sh --all"
fi
say "done in $SECONDS s; it left:"
for f in "${left[@]}"; do
    echo "  $(realpath --relative-base="$PWD" "$f") ($(du -k "$f" | cut -f1) KB)"
done
