#!/usr/bin/env bash
# The Debian package's own tests (debian/tests) as Debian's CI runs them:
# autopkgtest installs the package and its tests' needs in a new minimal
# system of this machine's release and runs them there, as root in a chroot
# (autopkgtest's chroot testbed) with /proc and /dev mounted for it alone.
#
#   tools/autopkgtest.sh run DEB DSC   the tests of the source package DSC
#                                      (tools/source-package.sh) on the
#                                      package DEB; the whole log in
#                                      AUTOPKGTEST_DIR/RELEASE.log; exits
#                                      77, saying why, where it cannot run
#   tools/autopkgtest.sh possible      whether that can be done here (exit
#                                      0), else says why not (exit 1)
#
# Each run unpacks a new system from a pristine one, made once a week with
# mmdebstrap (the apt variant, with apt's lists) from the Debian archive
# this machine's apt uses, and kept as a tarball in AUTOPKGTEST_DIR,
# unless set ~/.cache/gillespie/autopkgtest (under XDG_CACHE_HOME when
# set); the unpacked system is removed afterwards. One run at
# a time; another waits. Needs root (through sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
dir=$(realpath -m "${AUTOPKGTEST_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/gillespie/autopkgtest}")
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# possible: whether a new system can be made and entered here
# (tools/setup.sh's roots_possible), of a release /etc/os-release names.
possible() {
    roots_possible || return 1
    if [ -z "$release" ]; then
        echo "/etc/os-release names no release"
        return 1
    fi
}

# pristine: $dir/$release.tar, made again when its sources or the week
# changed (its lists name the packages the tests install, which the archive
# drops as the release moves on); its stamp is written last.
options=(--variant=apt --skip=cleanup/apt/lists)
pristine() {
    local stamp sources=()
    mapfile -t sources < <(archive_sources "$release")
    stamp=$(printf '%s\n' "$release $(dpkg --print-architecture)" "${sources[@]}" \
        "${options[*]}" "$(date -u +%G-W%V)")
    if [ -f "$dir/$release.tar" ] && [ "$(cat "$dir/$release.stamp" 2>/dev/null)" = "$stamp" ]; then
        return
    fi
    echo "autopkgtest: making a pristine $release system in $dir/$release.tar"
    as_root rm -f "$dir/$release.tar" "$dir/$release.stamp"
    as_root unshare --mount --propagation private -- mmdebstrap --quiet "${options[@]}" \
        "$release" "$dir/$release.tar" "${sources[@]}"
    as_root tee "$dir/$release.stamp" <<<"$stamp" >/dev/null
}

case ${1:-} in
run)
    deb=$(realpath "${2:?tools/autopkgtest.sh run DEB DSC}")
    dsc=$(realpath "${3:?tools/autopkgtest.sh run DEB DSC}")
    why=$(possible) || {
        echo "autopkgtest: cannot run here, as $why"
        exit 77
    }
    install_missing "${maintainer_packages[@]}"
    mkdir -p "$dir"
    exec 9>>"$dir/lock"
    if ! flock -n 9; then
        echo "autopkgtest: waiting for another run that uses $dir"
        flock 9
    fi
    pristine
    root=$(mktemp -d "$dir/root.XXXXXX")
    trap 'as_root rm -rf --one-file-system "$root"' EXIT
    as_root tar -C "$root" -xf "$dir/$release.tar"
    log=$dir/$release.log
    status=0
    as_root unshare --mount --propagation private -- sh -c '
        mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
            exec autopkgtest "$2" "$3" -- chroot "$1"' - "$root" "$deb" "$dsc" >"$log" 2>&1 ||
        status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "autopkgtest: failed with status $status; the whole log is in $log" >&2
        exit 1
    fi
    # The tests' results, as autopkgtest sums them up.
    results=$(sed -n '/@@@@ summary/,$p' "$log" | awk 'NR > 1 && NF >= 2 && $2 ~ /^[A-Z]+$/ { printf "%s%s %s", n++ ? ", " : "", $1, $2 }')
    echo "autopkgtest: $(basename "$deb") in a new $release system: $results"
    ;;
possible)
    possible
    ;;
*)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
