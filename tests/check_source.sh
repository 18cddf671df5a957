#!/usr/bin/env bash
# Checks the Debian source package $1 (tools/source-package.sh) as a
# sponsor would: this release's lintian -I --pedantic prints nothing about
# it, and dose-builddebcheck finds its build dependencies met in this
# release's archive on amd64, arm64 and armhf, each with its tests and with
# the build profile nocheck, and in the cross builds for arm64 and armhf
# from this machine's architecture that tools/arm.sh makes (cross,nocheck).
# The archive's package lists for those architectures are fetched with an
# apt of its own in the folder $2, kept for the next run; this machine's
# apt and dpkg are not touched.
set -euo pipefail
dsc=$(realpath "$1")
state=$(realpath -m "$2")
cd "$(dirname "$0")/.."
. tools/setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "source check: $*" >&2
    exit 1
}

# lintian. The Standards-Version is the current policy's (Debian 13's). An
# older release's lintian knows policy only up to its own release's and
# says newer-standards-version of every package made for a later one: on
# such a release that one tag, and no other, is left out, and the line at
# the end says so.
standards=$(sed -n 's/^Standards-Version: *//p' "$dsc")
known=$(grep -o -m1 '"version" *: *"[0-9.]*"' /usr/share/lintian/data/debian-policy/releases.json |
    grep -o '[0-9][0-9.]*') || fail "lintian names no policy version it knows"
suppress=()
note="lintian printed nothing"
if dpkg --compare-versions "$known" lt "$standards"; then
    suppress=(--suppress-tags newer-standards-version)
    note="lintian printed nothing but that it knows policy only up to $known, not $standards"
fi
status=0
# From the .dsc's own folder, by its name: lintian decodes a path with
# letters beyond ASCII (as "Schüler") anew in the C locale, and then misses
# the tarball beside it.
tags=$(cd "$(dirname "$dsc")" && lintian -I --pedantic "${suppress[@]}" "$(basename "$dsc")" 2>&1) ||
    status=$?
tags=$(grep -v -x -F 'running with root privileges is not recommended!' <<<"$tags" || true)
[ "$status" -eq 0 ] && [ -z "$tags" ] ||
    fail "lintian (status $status) on $(basename "$dsc"):"$'\n'"$tags"

# The archive's lists for the three architectures, fetched by an apt that
# keeps its state, lists and sources in $state alone.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || fail "/etc/os-release names no release"
native=$(dpkg --print-architecture)
archs=(amd64 arm64 armhf)
all=$(printf '%s\n' "$native" "${archs[@]}" | sort -u | paste -sd, -)
mkdir -p "$state/lists/partial" "$state/cache"
archive_sources "$release" | sed "s/^deb /deb [arch=$all] /" >"$state/sources.list"
apt_own=(-o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State="$state" -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache"
    -o Dir::State::status=/dev/null -o APT::Architectures="$all" -o Debug::NoLocking=1)
apt-get -q "${apt_own[@]}" update >"$work/apt.log" 2>&1 ||
    fail "apt could not fetch the lists: $(tail -n 5 "$work/apt.log")"
# packages_of ARCH: ARCH's package lists, uncompressed, into
# $work/Packages.ARCH.
packages_of() {
    local f
    apt-get "${apt_own[@]}" indextargets --format '$(FILENAME)' \
        "Created-By: Packages" "Architecture: $1" >"$work/files.$1"
    [ -s "$work/files.$1" ] || fail "apt fetched no package list for $1"
    while read -r f; do
        /usr/lib/apt/apt-helper cat-file "$f"
        echo
    done <"$work/files.$1" >"$work/Packages.$1"
}

# The source package as a Sources entry: the .dsc's fields, with Package
# for its Source.
sed -e '/^-----BEGIN PGP SIGNED/,/^$/d' -e '/^-----BEGIN PGP SIGNATURE/,$d' \
    -e 's/^Source:/Package:/' "$dsc" >"$work/Sources"
# met NATIVE HOST PROFILES: dose-builddebcheck finds the build
# dependencies met for a build on NATIVE for HOST with PROFILES (build-
# essential included, as sbuild adds it). The lists are read first, once
# each; the checks then run side by side.
met() {
    local files=("$work/Packages.$1") host=() out status=0
    [ "$2" = "$1" ] || { files+=("$work/Packages.$2") && host=(--deb-host-arch="$2"); }
    out=$(dose-builddebcheck --deb-native-arch="$1" "${host[@]}" \
        ${3:+--deb-profiles="$3"} --deb-emulate-sbuild --explain --failures \
        "${files[@]}" "$work/Sources" 2>&1) || status=$?
    [ "$status" -eq 0 ] && grep -q -x 'broken-packages: 0' <<<"$out" ||
        fail "build dependencies not met on $1 for $2${3:+ with $3} (status $status):"$'\n'"$out"
}
checks=()
for arch in "${archs[@]}"; do
    checks+=("$arch $arch" "$arch $arch nocheck")
done
cross=()
for arch in arm64 armhf; do
    if [ "$arch" != "$native" ]; then
        checks+=("$native $arch cross,nocheck")
        cross+=("$arch")
    fi
done
for arch in $(tr , ' ' <<<"$all"); do
    packages_of "$arch"
done
pids=()
for c in "${checks[@]}"; do
    read -r -a a <<<"$c"
    met "${a[@]}" &
    pids+=($!)
done
for p in "${pids[@]}"; do
    wait "$p" || exit 1
done
echo "source check: $(basename "$dsc"): $note; build dependencies met in $release on" \
    "${archs[*]} (with the tests and with nocheck)${cross[*]:+ and from $native for ${cross[*]}}"
