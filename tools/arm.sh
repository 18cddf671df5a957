#!/usr/bin/env bash
# The packages for the Raspberry Pi's systems, arm64 and armhf, each built
# by Debian's own cross build (dpkg-buildpackage -a ARCH) in a root
# filesystem of its own, made with mmdebstrap from the Debian archive this
# machine's apt uses; this machine's own dpkg and binfmt_misc are never
# touched. arm64 is built once, on Debian 12, and installs on Debian 12 and
# 13 alike; armhf is built for each release, since Debian 13's library is
# renamed there (liballegro4.4t64) and Debian 12's package does not install.
#
#   tools/arm.sh packages OUT   OUT/gillespie_VERSION_arm64.deb,
#                               OUT/bookworm/gillespie_VERSION_armhf.deb and
#                               OUT/trixie/gillespie_VERSION_armhf.deb, each
#                               checked by its release's lintian -I --pedantic
#   tools/arm.sh tests          the sampling tests, cross-built in each build
#                               root and run there under qemu-user by ctest,
#                               and the fixed_time preload cross-built
#   tools/arm.sh bases          the pristine roots of the install proofs
#                               (tests/arm_test.cpp), one tarball per release
#                               and architecture
#   tools/arm.sh possible       whether roots can be made here (exit 0), else
#                               says why not (exit 1)
#   tools/arm.sh dir            the folder of the roots (ARM_DIR)
#
# Roots and tarballs are kept under ARM_DIR, unless set
# ~/.cache/gillespie/arm (under XDG_CACHE_HOME when set), shared by every
# checkout of the user's, some 6 GB, and made again only when what they
# are made from changes: the release, the
# architectures, the archive, the options below, and debian/control (build
# roots) or the week (pristine roots). Their stamp, written last, holds
# those inputs, so an interrupted run is not taken for a finished one.
# One run at a time uses the build roots, and one makes the pristine ones;
# another waits. Needs root (through sudo
# when not root). LINTIAN=no leaves lintian out, for a second build whose
# bytes are compared with the first's.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. tools/setup.sh
arm_dir=$(realpath -m "${ARM_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/gillespie/arm}")
native=$(dpkg --print-architecture)

# What is built: release, architecture, and where its package goes in OUT.
targets=("bookworm arm64 ." "bookworm armhf bookworm" "trixie armhf trixie")
# What is proven: the release and architecture of each new root, as
# harness/arm-proofs lists them for tests/arm_test.cpp.
mapfile -t proofs < <(awk '!/^#/ && NF { print $1, $2 }' harness/arm-proofs)
# And the one root of the desktop: the arm64 package under labwc.
desks=("trixie arm64 desk")

# in_root ROOT COMMAND...: runs COMMAND inside ROOT as root, as the install
# proofs do (harness/in-root.sh).
in_root() {
    as_root harness/in-root.sh "$@"
}

# How the roots are made, besides the release and the architectures: a
# build root with Debian's cross toolchain for ARCH, lintian, and GoogleTest
# and qemu-user for the sampling tests (the package's build dependencies
# for ARCH come from debian/control, by apt-get build-dep -a ARCH); a
# pristine root with qemu-user and apt's lists, to install a package in.
build_options=(--variant=minbase --skip=cleanup/apt/lists
    --include="crossbuild-essential-@,debhelper,dpkg-dev,lintian,cmake,qemu-user-static,libgtest-dev:@,libstdc++6:@")
base_options=(--variant=apt --include=qemu-user-static --skip=cleanup/apt/lists
    # of qemu-user's emulators (390 MB) only the two for arm64 and armhf
    '--customize-hook=cd "$1/usr/bin" && for f in qemu-*; do case ${f%-static} in qemu-aarch64 | qemu-arm) ;; *) rm "$f" ;; esac; done')
# And one with the Raspberry Pi's desktop, labwc, with Xwayland and
# wlr-randr to set its output's size (Debian 13 has labwc, Debian 12 not).
desk_options=("${base_options[@]}" --include=labwc,xwayland,wlr-randr)

# stamp_of NAME SUITE ARCH: the inputs a root or tarball is made from.
stamp_of() {
    local options=("${build_options[@]}")
    case ${1%%-*} in
    base) options=("${base_options[@]}") ;;
    desk) options=("${desk_options[@]}") ;;
    esac
    printf '%s\n' "$1 $2 $native,$3" "$(archive_sources "$2")" "${options[*]//@/$3}"
    if [ "${1%%-*}" = root ]; then
        sha256sum debian/control
    else
        # The week: a pristine root's lists name the packages a proof
        # downloads, which the archive drops as its releases move on.
        date -u +%G-W%V
    fi
}

# fresh NAME SUITE ARCH: whether ARM_DIR/NAME (a folder or a tarball) is
# there and made from these inputs.
fresh() {
    { [ -d "$arm_dir/$1" ] || [ -f "$arm_dir/$1.tar" ]; } && [ -f "$arm_dir/$1.stamp" ] &&
        [ "$(cat "$arm_dir/$1.stamp")" = "$(stamp_of "$@")" ]
}

# mmdebstrap_to SUITE ARCH TARGET OPTIONS...: a new root of SUITE for this
# machine's architecture with ARCH added, in TARGET (a folder or tarball).
mmdebstrap_to() {
    local suite=$1 arch=$2 target=$3 lines=()
    shift 3
    mapfile -t lines < <(archive_sources "$suite")
    as_root unshare --mount --propagation private -- mmdebstrap --quiet \
        --architectures="$native,$arch" "$@" "$suite" "$target" "${lines[@]}"
}

# build_root SUITE ARCH: ARM_DIR/root-SUITE-ARCH, with Debian's cross
# toolchain for ARCH, the package's build dependencies for ARCH (apt-get
# build-dep -a ARCH), lintian, GoogleTest and qemu-user for the sampling
# tests; made again only when its inputs change.
build_root() {
    local suite=$1 arch=$2 name=root-$1-$2 root
    root=$arm_dir/$name
    if fresh "$name" "$suite" "$arch"; then
        return
    fi
    echo "arm: making the build root for $suite $arch in $root"
    as_root rm -rf --one-file-system "$root" "$arm_dir/$name.stamp"
    mmdebstrap_to "$suite" "$arch" "$root" "${build_options[@]//@/$arch}"
    as_root mkdir -p "$root/build/control/debian"
    as_root cp debian/control "$root/build/control/debian/"
    in_root "$root" env DEBIAN_FRONTEND=noninteractive \
        apt-get build-dep -y -q --no-install-recommends -a "$arch" -P cross,nocheck ./build/control
    in_root "$root" apt-get clean
    stamp_of "$name" "$suite" "$arch" | as_root tee "$arm_dir/$name.stamp" >/dev/null
}

# the_source ROOT: the source in ROOT/build/src/gillespie, as a clone has it.
the_source() {
    as_root rm -rf "$1/build/src"
    as_root mkdir -p "$1/build/src/gillespie"
    tar -c --exclude=./build --exclude=./.git . | as_root tar -x -C "$1/build/src/gillespie"
}

# package SUITE ARCH OUT: the package built in its root, into OUT, and that
# release's lintian on it inside the root: it must print nothing.
package() {
    local suite=$1 arch=$2 out=$3 root=$arm_dir/root-$1-$2 deb lint note
    build_root "$suite" "$arch"
    the_source "$root"
    in_root "$root" sh -c 'cd /build/src/gillespie &&
        DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -a "$1" -Pcross,nocheck -us -uc -b' - "$arch"
    deb=$(cd "$root/build/src" && ls gillespie_*_"$arch".deb)
    lint= note="lintian printed nothing"
    if [ "${LINTIAN:-}" = no ]; then
        note="lintian left out"
    else
        lint=$(in_root "$root" lintian -I --pedantic "/build/src/$deb")
    fi
    if [ -n "$lint" ]; then
        printf 'arm: lintian (%s) on %s:\n%s\n' "$suite" "$deb" "$lint" >&2
        return 1
    fi
    mkdir -p "$out"
    cp "$root/build/src/$deb" "$out/"
    as_root rm -rf "$root/build/src"
    echo "arm: $(realpath "$out/$deb") ($suite, $note)"
}

# tests SUITE ARCH: the sampling tests cross-built in the root and run by
# ctest there under qemu-user, and the fixed_time preload for the install
# proofs, built with the release's flags for ARCH, into
# ARM_DIR/SUITE-ARCH/fixed_time.so.
tests() {
    local suite=$1 arch=$2 root=$arm_dir/root-$1-$2
    build_root "$suite" "$arch"
    the_source "$root"
    in_root "$root" sh -c '
        set -e
        cd /build/src/gillespie
        arch=$1
        triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_TYPE 2>/dev/null)
        cpu=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_CPU 2>/dev/null)
        qemu=$(case $arch in arm64) echo aarch64 ;; armhf) echo arm ;; esac)
        cmake -S . -B /build/test -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
            -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$cpu" \
            -DCMAKE_C_COMPILER="$triplet-gcc" -DCMAKE_CXX_COMPILER="$triplet-g++" \
            -DPKG_CONFIG_EXECUTABLE="/usr/bin/$triplet-pkg-config" \
            -DCMAKE_CROSSCOMPILING_EMULATOR="/usr/bin/qemu-$qemu-static;-L;/" >/dev/null
        cmake --build /build/test --parallel "$(nproc)" --target sampling_test
        (cd /build/test && ctest --output-on-failure --parallel "$(nproc)" --timeout 300)
        eval "$(DEB_HOST_ARCH=$arch dpkg-buildflags --export=sh)"
        "$triplet-gcc" $CPPFLAGS $CFLAGS $LDFLAGS -Wall -Wextra -Werror -shared -fPIC \
            -o /build/fixed_time.so harness/fixed_time.c' - "$arch"
    mkdir -p "$arm_dir/$suite-$arch"
    cp "$root/build/fixed_time.so" "$arm_dir/$suite-$arch/fixed_time.part.so"
    mv "$arm_dir/$suite-$arch/fixed_time.part.so" "$arm_dir/$suite-$arch/fixed_time.so"
    as_root rm -rf "$root/build/src" "$root/build/test" "$root/build/fixed_time.so"
    echo "arm: sampling tests passed under qemu-user for $suite $arch"
}

# base SUITE ARCH [KIND]: ARM_DIR/KIND-SUITE-ARCH.tar, a new minimal root
# of the release with ARCH added and qemu-user in it, and apt's lists, from
# which each install proof unpacks a root of its own; KIND base, or desk
# for one with the desktop too.
base() {
    local suite=$1 arch=$2 kind=${3:-base} name options
    name=$kind-$1-$2
    if fresh "$name" "$suite" "$arch"; then
        return
    fi
    echo "arm: making the pristine root for $suite $arch ($kind) in $arm_dir/$name.tar"
    as_root rm -f "$arm_dir/$name.stamp"
    options=("${base_options[@]}")
    [ "$kind" = base ] || options=("${desk_options[@]}")
    # Put in place whole, as a proof may be unpacking the one before.
    mmdebstrap_to "$suite" "$arch" "$arm_dir/$name.part.tar" "${options[@]}"
    as_root mv "$arm_dir/$name.part.tar" "$arm_dir/$name.tar"
    stamp_of "$name" "$suite" "$arch" | as_root tee "$arm_dir/$name.stamp" >/dev/null
}

# possible: whether roots can be made here (tools/setup.sh's
# roots_possible); none are made when ARM_DIR is set empty (a build
# configured without them).
possible() {
    if [ "${ARM_DIR+set}" = set ] && [ -z "$ARM_DIR" ]; then
        echo "ARM_DIR is set empty, which asks for no roots"
        return 1
    fi
    roots_possible
}

# each FUNCTION LIST...: FUNCTION for each "SUITE ARCH [...]" of LIST, side
# by side (most of the time goes to the archive), each one's output in a
# log of its own, shown when it fails.
each() {
    local f=$1 item pids=() logs=() i failed=0
    shift
    mkdir -p "$arm_dir"
    for item in "$@"; do
        read -r -a a <<<"$item"
        local log=$arm_dir/$f-${item// /-}.log
        logs+=("$log")
        "$f" "${a[@]}" >"$log" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        if wait "${pids[$i]}"; then
            grep -h '^arm: ' "${logs[$i]}" || true
        else
            tail -n 30 "${logs[$i]}" >&2
            echo "arm: failed, the whole output is in ${logs[$i]}" >&2
            failed=1
        fi
    done
    return "$failed"
}

case ${1:-} in
packages | tests | bases)
    install_missing mmdebstrap
    # The build roots' users take turns, and so do the pristine roots' makers.
    lock=roots
    [ "$1" != bases ] || lock=bases
    mkdir -p "$arm_dir"
    exec 9>>"$arm_dir/$lock.lock"
    if ! flock -n 9; then
        echo "arm: waiting for another run that uses the $lock in $arm_dir"
        flock 9
    fi
    ;;
esac
case ${1:-} in
packages)
    out=$(realpath -m "${2:?tools/arm.sh packages OUT}")
    # Build roots first, side by side; then the packages, one by one, since
    # they are quick.
    each build_root "${targets[@]% *}"
    for t in "${targets[@]}"; do
        read -r suite arch folder <<<"$t"
        rm -f "$out/$folder"/gillespie_*_"$arch".deb
        package "$suite" "$arch" "$out/$folder"
    done
    ;;
tests)
    each tests "${targets[@]% *}"
    ;;
bases)
    each base "${proofs[@]}" "${desks[@]}"
    ;;
possible)
    possible
    ;;
dir)
    echo "$arm_dir"
    ;;
*)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
