#!/bin/sh
# Runs COMMAND inside the root filesystem ROOT as root, with /proc and /dev
# mounted for it alone, in a private mount namespace that goes with it, and
# an environment of its own: a plain PATH and HOME, a C.UTF-8 locale, a dumb
# terminal, and DISPLAY and FIXED_TIME when they are set here. Every step
# execs the next, so the process started is the one that runs COMMAND, with
# its exit status. Through sudo when not root. The install proofs and
# tools/arm.sh's build roots run their commands so.
#
#   harness/in-root.sh ROOT COMMAND [ARGUMENTS...]
set -e
if [ "$(id -u)" -ne 0 ]; then
    exec sudo -n --preserve-env=DISPLAY,FIXED_TIME -- "$0" "$@"
fi
exec unshare --mount --propagation private -- sh -c '
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LC_ALL=C.UTF-8 TERM=dumb ${DISPLAY:+"DISPLAY=$DISPLAY"} ${FIXED_TIME:+"FIXED_TIME=$FIXED_TIME"} "$@"' \
    - "$@"
