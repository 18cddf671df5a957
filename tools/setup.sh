# Sourced by run.sh, test.sh, bench.sh, package.sh, tools/screenshot.sh and
# tools/sampling-plot.sh: installs the Debian packages that are missing
# (named in debian/control), then configures and builds with CMake. Nothing
# is installed when everything is already there.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

install_missing() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        # Another apt run may hold the lock for a while: wait for it.
        as_root apt-get -o DPkg::Lock::Timeout=600 update -q
        as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
            install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# What each command installs comes from two lists: debian/control's
# Build-Depends, what the Debian package is built and its sampling tests run
# with, and tools/needs.list, what the project's own commands need besides
# (see its head). A new need goes into one of them, not here.
# control_needs prints one "GROUP PACKAGE" line for each Build-Depends
# entry: GROUP is build for an entry without a build profile, else test
# (<!nocheck>: the tests that ./test.sh builds too). debhelper-compat, which
# only the package build needs, is the group package, as debhelper, the one
# package that provides it.
control_needs() {
    awk '
        /^#/ { next }
        /^[ \t]*$/ { if (seen) exit; next }
        /^[^ \t]/ {
            seen = 1
            colon = index($0, ":")
            field = tolower(substr($0, 1, colon - 1)) == "build-depends"
            if (field) deps = substr($0, colon + 1)
            next
        }
        field { deps = deps " " $0 }
        END {
            n = split(deps, entries, ",")
            for (i = 1; i <= n; i++) {
                e = entries[i]
                sub(/\|.*/, "", e)
                if (e !~ /[^ \t]/) continue
                name = e
                sub(/^[ \t]+/, "", name)
                sub(/[ \t(\[<:].*/, "", name)
                group = e ~ /</ ? "test" : "build"
                if (name == "debhelper-compat") { group = "package"; name = "debhelper" }
                print group, name
            }
        }' "$(dirname "${BASH_SOURCE[0]}")/../debian/control"
}
# list_needs prints tools/needs.list's "GROUP PACKAGE" lines, without its
# comments and blank lines.
list_needs() {
    sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$(dirname "${BASH_SOURCE[0]}")/needs.list"
}
# needs_of GROUP: the packages of that group in both lists, one a line.
needs_of() {
    { control_needs && list_needs; } | awk -v group="$1" '$1 == group { print $2 }'
}

# The program itself (./run.sh): the graphics library and Xlib, which it
# also calls itself, CMake, and the compiler and make.
mapfile -t build_packages < <(needs_of build)
# And what the screen tests, the benchmark and the screenshot need.
mapfile -t screen_packages < <(needs_of screen)
# And what only ./test.sh needs besides.
mapfile -t test_packages < <(needs_of test)
# And what tools/sampling-plot.sh needs besides.
mapfile -t plot_packages < <(needs_of plot)
# And what building the Debian package needs besides.
mapfile -t package_packages < <(needs_of package)
# What the Windows build and the packages for Windows users need besides
# (tools/windows.sh, windows/packages.sh).
mapfile -t windows_packages < <(needs_of windows)
# What the web page's build and its browser tests need besides.
mapfile -t web_packages < <(needs_of web)
# What the Debian maintainer's checks need: tools/autopkgtest.sh and
# tests/check_source.sh.
mapfile -t maintainer_packages < <(needs_of maintainer)

# archive_uri LABEL: the URI of the Debian archive with that label (Debian,
# Debian-Security) in this machine's apt sources; empty if it has none.
archive_uri() {
    apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(REPO_URI)' |
        awk -F'|' -v label="$1" '$1 == "Debian" && $2 == label { print $3; exit }'
}
# archive_sources SUITE: the apt source lines of SUITE from those archives,
# its updates and security ones among them, one a line; fails when this
# machine's apt has no Debian archive.
archive_sources() {
    local main security
    main=$(archive_uri Debian)
    security=$(archive_uri Debian-Security)
    [ -n "$main" ] || {
        echo "this machine's apt has no Debian archive" >&2
        return 1
    }
    echo "deb $main $1 main"
    echo "deb $main $1-updates main"
    [ -z "$security" ] || echo "deb $security $1-security main"
}

# roots_possible: whether new root filesystems (mmdebstrap, chroot) can be
# made and entered here (exit 0), else says why not (exit 1): they need
# root or sudo without a password, a Debian archive in this machine's apt,
# and no chroot around (such as the roots of tools/fresh-debian.sh: mounts
# and chroot do not nest there).
roots_possible() {
    if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
        echo "making root filesystems needs root, or sudo without a password"
        return 1
    fi
    if as_root ischroot; then
        echo "this runs inside a chroot, where no root filesystem can be made within"
        return 1
    fi
    if [ -z "$(archive_uri Debian)" ]; then
        echo "this machine's apt has no Debian archive to make root filesystems from"
        return 1
    fi
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}

# copy_source DEST: the source into the folder DEST as a clone of it has
# it: the files git tracks, as they are in the tree (edits not yet
# committed included), nothing that lies there untracked. A tree without
# git's metadata (an unpacked archive of the source) is copied whole, but
# for build/. The user running this may not own the clone (sudo): git is
# told to read it all the same, as it runs this clone's own scripts anyway.
copy_source() {
    local dest=$1 f
    mkdir -p "$dest"
    if [ ! -e .git ]; then
        tar -c --exclude=./build --exclude=./.git . | tar -x -C "$dest"
        return
    fi
    local files=()
    while IFS= read -r -d '' f; do
        # A tracked file deleted in the tree is not part of it.
        if [ -e "$f" ] || [ -L "$f" ]; then
            files+=("$f")
        fi
    done < <(git -c safe.directory="$PWD" ls-files -z --cached)
    [ ${#files[@]} -gt 0 ] || {
        echo "git lists no files in $PWD" >&2
        return 1
    }
    printf '%s\0' "${files[@]}" | tar -c --null --no-recursion -T - | tar -x -C "$dest"
}
