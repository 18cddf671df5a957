#!/usr/bin/env bash
# Tries the current commit the way a new user would, on new minimal Debian
# systems. For each release: a new minimal root filesystem from the Debian
# archive this machine's apt uses (mmdebstrap, minbase with git,
# ca-certificates and sudo, nothing else; /tmp a tmpfs where the release
# mounts one by default, from Debian 13 on), a clone of the commit in it, in
# a folder whose path has spaces, umlauts and other characters a file
# manager allows, and there, as the README says: ./package.sh first, as a
# teacher who only wants the package would, on a system with nothing of the
# developer's (its line says what it installed); then ./test.sh (with the
# Windows build, its packages and their tests under that release's Wine),
# that release's lintian -I --pedantic on the .deb (it must print nothing),
# and ./run.sh on a virtual screen until the page shows, ended by Escape
# with exit status 0. The first release does it all as root,
# the next as an ordinary user with sudo, and so on in turn; the releases
# run side by side. Prints for each release, once it has ended, what
# passed, the time of each step and, on a failure, the first error and
# where the whole log is.
# Exits non-zero when a release fails.
#   tools/fresh-debian.sh [SUITE...]     bookworm trixie unless given
#   FRESH_STEPS=package tools/fresh-debian.sh ...
#                 only these of the steps package, test, lintian and run,
#                 in that order, after the root filesystem's (lintian and
#                 run use what ./test.sh installed)
# The logs stay in a folder under /tmp, named at the start; each root
# filesystem is removed once its release is done.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
    # Making root filesystems, mounting and chroot need root.
    exec sudo "$0" "$@"
fi
. "$repo/tools/setup.sh"
install_missing mmdebstrap git

suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm trixie)
commit=$(git -C "$repo" rev-parse HEAD)
logs=$(mktemp -d /tmp/fresh-debian.XXXXXX)
user=dev # the ordinary user, in the releases that do not run as root
# Where the clone lies, under the home folder: as a German user's might.
checkout="Eigene Dateien/Schüler Ordner (2) & 'Test'/gillespie"
clone="cd $(printf %q "$checkout")" # the command that goes there from home

# The Debian archives this machine's apt uses (tools/setup.sh's archive_uri).
main_uri=$(archive_uri Debian)
security_uri=$(archive_uri Debian-Security)
if [ -z "$main_uri" ]; then
    echo "fresh-debian: this machine's apt has no Debian archive to make root filesystems from" >&2
    exit 1
fi

# The roots made so far; whatever the end, each is removed.
roots=()
# The roots whose /tmp is a tmpfs.
declare -A tmpfs_tmp=()
# remove_root ROOT: mounts are only made in private mount namespaces (see
# in_root), but should one ever show under ROOT here, it is taken off
# first, and rm never crosses into another file system.
remove_root() {
    local m
    { findmnt -rn -o TARGET | grep -F "$1/" || true; } | sort -r | while read -r m; do
        umount -R -l "$m" || true
    done
    rm -rf --one-file-system "$1"
}
# The releases' jobs, each in a process group of its own (set -m below).
jobs_running=()
cleanup() {
    local r j
    # A release still running is killed with its group: in_root's unshare
    # ignores SIGTERM while it waits, and takes every process in the root
    # with it when it is killed.
    for j in "${jobs_running[@]}"; do
        kill -KILL -- "-$j" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    for r in "${roots[@]}"; do
        if [ -e "$r" ]; then
            remove_root "$r"
        fi
    done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# in_root ROOT WHO COMMAND: runs the bash COMMAND inside ROOT as WHO (root
# or the ordinary user), in their home folder, with a login's environment and
# no input. It runs in new mount and PID namespaces: /proc, /sys and /dev
# are mounted for it alone and taken off when it ends, and no process it
# started outlives it. Where the release has /tmp as a tmpfs, a new one is
# mounted there for it too, with the options of systemd's tmp.mount, as at
# each boot.
in_root() {
    local root=$1 who=$2 cmd=$3 home=/root path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    local tmp=${tmpfs_tmp[$root]:-}
    if [ "$who" != root ]; then
        home=/home/$who
        path=/usr/local/bin:/usr/bin:/bin:/usr/games
    fi
    unshare --mount --propagation private --pid --fork --kill-child -- bash -c '
        set -e
        root=$1
        trap "umount -R \"\$root/dev\" \"\$root/sys\" \"\$root/proc\" \"\$root/tmp\" 2>/dev/null || true" EXIT
        mount -t proc proc "$root/proc"
        if [ -n "$6" ]; then
            mount -t tmpfs -o mode=1777,strictatime,nosuid,nodev,size=50%,nr_inodes=1m tmpfs "$root/tmp"
        fi
        mount -t sysfs sysfs "$root/sys"
        mount --rbind /dev "$root/dev"
        mount --make-rslave "$root/dev"
        chroot --userspec="$2:$2" "$root" env -i HOME="$3" USER="$2" LOGNAME="$2" PATH="$4" \
            SHELL=/bin/bash TERM=dumb bash -c "cd && $5"' \
        - "$root" "$who" "$home" "$path" "$cmd" "$tmp" </dev/null
}

# make_root SUITE ROOT WHO: the minimal system with the clone in the home
# folder of WHO, who may use sudo without a password when not root, and
# /tmp as the release has it. (It
# runs where a failure is tested, so set -e does not hold: each step says
# when to stop.)
make_root() {
    local suite=$1 root=$2 who=$3 home=/root
    local sources=("deb $main_uri $suite main")
    case $suite in
    sid | unstable | experimental) ;;
    *)
        sources+=("deb $main_uri $suite-updates main")
        [ -z "$security_uri" ] || sources+=("deb $security_uri $suite-security main")
        ;;
    esac
    # Debian 12 and earlier keep /tmp on the root file system; Debian 13
    # mounts a tmpfs there.
    case $suite in
    buster | bullseye | bookworm) ;;
    *) tmpfs_tmp[$root]=1 ;;
    esac
    unshare --mount --propagation private -- \
        mmdebstrap --variant=minbase --include=git,ca-certificates,sudo "$suite" "$root" "${sources[@]}" ||
        return
    # mmdebstrap copies this machine's host name; like the installer, let
    # it resolve, so that sudo has nothing to warn about.
    if [ -s "$root/etc/hostname" ]; then
        printf '127.0.1.1\t%s\n' "$(cat "$root/etc/hostname")" >>"$root/etc/hosts" || return
    fi
    if [ "$who" != root ]; then
        home=/home/$who
        in_root "$root" root "useradd --create-home --shell /bin/bash $who &&
            echo '$who ALL=(ALL:ALL) NOPASSWD: ALL' >/etc/sudoers.d/$who &&
            chmod 0440 /etc/sudoers.d/$who" || return
    fi
    git clone -q --no-checkout "$repo" "$root$home/$checkout" || return
    git -C "$root$home/$checkout" checkout -q --detach "$commit" || return
    in_root "$root" root "chown -R $who:$who $(printf %q "$home/${checkout%%/*}")" || return
    echo "commit $commit in $home/$checkout for $who"
}

# The run step, inside the root, in the clone: the README's xdotool, a
# virtual screen that keeps its frame buffer in a file, ./run.sh on it until
# the page shows, then Escape held until the program ends.
show_page() {
    set -euo pipefail
    . tools/setup.sh
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q xdotool
    fb=$(mktemp -d)
    # The page's layout, which page_shown looks for; the compiler is among
    # what ./run.sh installs anyway.
    install_missing "${build_packages[@]}"
    c++ -std=c++17 -I harness -o "$fb/page_layout" tools/page_layout.cpp
    eval "$("$fb/page_layout")"
    Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset -fbdir "$fb" 3>"$fb/display" &
    wait_for 30 "Xvfb to name its display" test -s "$fb/display"
    DISPLAY=:$(cat "$fb/display")
    export DISPLAY
    ./run.sh &
    local program=$! status=0 deadline=$((SECONDS + 900))
    until page_shown "$fb/Xvfb_screen0"; do
        if ! alive "$program"; then
            wait "$program" || status=$?
            echo "error: ./run.sh ended with status $status before the page showed"
            return 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "error: gave up after 900 s waiting for the header and the last row on the screen"
            return 1
        fi
        sleep 0.1
    done
    echo "the page shows, with the header and the last row"
    xdotool keydown Escape
    wait_for 10 "the program to end after Escape" eval "! alive $program"
    xdotool keyup Escape
    wait "$program" || status=$?
    [ "$status" -eq 0 ] || {
        echo "error: the program ended with status $status after Escape"
        return 1
    }
    echo "Escape ended it with status 0"
}

# alive PID: whether the process runs (a process that has ended but not yet
# been waited for does not).
alive() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) && [ -n "$state" ] && [ "$state" != Z ]
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails
# naming WHAT once SECONDS have passed.
wait_for() {
    local limit=$1 what=$2 deadline=$((SECONDS + $1))
    shift 2
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "error: gave up after $limit s waiting for $what"
            return 1
        fi
        sleep 0.1
    done
}

# page_shown FILE and band_has_text: harness/xwd-page.sh.
. "$repo/harness/xwd-page.sh"

# The first line of a log that looks like an error, else the first warning
# (lintian's tags among them), else its last line.
first_error() {
    grep -m1 -E -e 'error:|Error|ERROR|^E: |FAILED|Failure|not found|cmp: ' "$1" ||
        grep -E -e '^(install|zip) check: ' "$1" | grep -m1 -v -E -e '( fine| should be)$' ||
        grep -m1 -E -e '^W: |^I: [^ ]+: |^P: ' "$1" ||
        grep -v '^[[:space:]]*$' "$1" | tail -n 1
}

# release INDEX SUITE ROOT: all steps for one release, in the new root
# filesystem ROOT; its line for the summary goes to $logs/SUITE.summary.
# Fails when a step fails.
release() {
    local i=$1 suite=$2 root=$3 who=root as="as root" step t0 t1 took="" total=$SECONDS
    if [ $((i % 2)) -eq 1 ]; then
        who=$user
        as="as the user $user with sudo"
    fi
    chmod 0755 "$root" # as a root directory is, and for apt's own user
    echo "== $suite, $as, in $root; logs in $logs/$suite-*.log"
    local steps=(root) s
    for s in package test lintian run; do
        [[ " ${FRESH_STEPS:-package test lintian run} " != *" $s "* ]] || steps+=("$s")
    done
    local -A names=([root]="root filesystem" [test]=./test.sh [package]=./package.sh
        [lintian]="lintian -I --pedantic" [run]="./run.sh, Escape")
    local -A cmds=(
        [test]="$clone && echo \"/tmp is \$(stat -f -c %T /tmp), the clone in \$PWD\" && ./test.sh &&
            sha256sum build/windows/gillespie-*"
        [package]="$clone && ./package.sh"
        [lintian]="$clone"' && out=$(lintian -I --pedantic build/deb/gillespie_*.deb) &&
            echo "Depends: $(dpkg-deb -f build/deb/gillespie_*.deb Depends)" &&
            { [ -z "$out" ] || { echo "lintian:"; echo "$out"; exit 1; }; }'
        [run]="$(declare -f show_page alive wait_for page_shown band_has_text); $clone && show_page"
    )
    for step in "${steps[@]}"; do
        local log=$logs/$suite-$step.log
        t0=$SECONDS
        local ok=0
        if [ "$step" = root ]; then
            make_root "$suite" "$root" "$who" >"$log" 2>&1 || ok=$?
        elif [ "$step" = run ]; then
            # One release shows the page at a time: side by side, Debian
            # 12's program once could not open its display while Debian
            # 13's page was on its own screen, for reasons not found.
            {
                flock 9
                in_root "$root" "$who" "${cmds[$step]}" >"$log" 2>&1 || ok=$?
            } 9>"$logs/run.lock"
        else
            in_root "$root" "$who" "${cmds[$step]}" >"$log" 2>&1 || ok=$?
        fi
        t1=$((SECONDS - t0))
        took+="${took:+, }${names[$step]} $t1 s"
        if [ "$ok" -ne 0 ]; then
            local error
            error=$(first_error "$log")
            echo "$suite: ${names[$step]} FAILED after $t1 s (status $ok): $error"
            echo "--- the end of $log:"
            tail -n 25 "$log"
            echo "---"
            echo "FAIL $suite ($as) at ${names[$step]}: $error ($took)" >"$logs/$suite.summary"
            remove_root "$root"
            return 1
        fi
        local note=""
        case $step in
        test)
            # A root cannot be made within this root: test.sh says it left
            # out the arm64 and armhf packages and their proofs under qemu.
            note=$(grep -h -E '^/tmp is |tests passed|^arm check: left out|^web check: left out|Test +#[0-9]+: check_reproducible |^test.sh: the tests took' "$log" |
                sed 's/^ *[0-9]*\/[0-9]* //' | paste -sd ';' - || true)
            # The Windows side ran too: the installer's cases under Wine,
            # and the Windows packages' checksums.
            note+="; $(grep -c -E 'Test +#[0-9]+: .*Installer.*Passed' "$log" || true) installer cases passed under $(in_root "$root" "$who" 'wine --version' 2>/dev/null || echo 'no Wine')"
            note+="; $(grep -h -E '^[0-9a-f]{64}  build/windows/' "$log" | awk '{ sub(".*/", "", $2); printf "%s%s %s", n++ ? ", " : "", $2, $1 }')"
            ;;
        package)
            # What a system with nothing of the developer's installs for
            # the package, and what it left.
            note=$(grep -h -E '^package.sh: (installed|done)|^  build/' "$log" |
                sed -e 's/^package.sh: //' -e 's/^  //' | paste -sd '|' - | sed -e 's/:|/: /' -e 's/|/; /g' || true)
            ;;
        lintian) note="$(grep -h '^Depends:' "$log"), lintian printed nothing" ;;
        run) note=$(tail -n 1 "$log") ;;
        esac
        echo "$suite: ${names[$step]} passed in $t1 s${note:+: $note}"
    done
    echo "PASS $suite ($as) in $((SECONDS - total)) s: $took" >"$logs/$suite.summary"
    remove_root "$root"
}

echo "fresh-debian: commit $commit on ${suites[*]}, from $main_uri${security_uri:+ and $security_uri}"
# The releases run side by side. One alone keeps about one core busy:
# dpkg unpacks one package at a time, and most test cases wait for the
# rows (on 2 cores, Debian 12's steps used 0.97 of them on average). Each
# release's lines go to a file of its own, shown once it has ended.
set -m
for i in "${!suites[@]}"; do
    root=$(mktemp -d "/tmp/fresh-debian-${suites[$i]}.XXXXXX")
    roots+=("$root")
    release "$i" "${suites[$i]}" "$root" >"$logs/${suites[$i]}.out" 2>&1 &
    jobs_running+=($!)
    echo "== ${suites[$i]} started"
done
set +m
failed=0
for i in "${!suites[@]}"; do
    wait "${jobs_running[$i]}" || failed=1
    cat "$logs/${suites[$i]}.out"
done
jobs_running=()
echo "== fresh-debian summary"
for suite in "${suites[@]}"; do
    cat "$logs/$suite.summary" 2>/dev/null || echo "FAIL $suite: it ended before its summary"
done
exit "$failed"
