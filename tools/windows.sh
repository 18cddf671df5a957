# Sourced (after tools/setup.sh) by the scripts that build for Windows, from
# the project's root: builds the graphics library for 64-bit Windows from
# Debian's own source package of it, and the program with it.
#
# build_windows_library: the library's upstream tarball comes through apt's
# ordinary source download, with an apt configuration of the project's own
# under build/ (so the machine's apt sources stay as they are), is checked
# against the checksum pinned here, patched for Wine and cross-built as a
# static library into build/windows/allegro/install. A stamp of the inputs
# (checksum, patch, toolchain file, this script, the compiler) lets a second
# run rebuild nothing.
#
# configure_and_build_windows DIR [cmake options...]: the program, through
# the toolchain file, against that library; configure_windows the same
# without building, for a script that builds only some targets.

windows_root=build/windows/allegro
windows_toolchain=windows/mingw-w64.cmake
windows_patch=windows/allegro-wine.patch
# Debian's allegro4.4 source package: the same upstream tarball in bookworm
# (2:4.4.3.1-3) and trixie (2:4.4.3.1-5).
allegro_tarball=allegro4.4_4.4.3.1.orig.tar.gz
allegro_sha256=ec19dbc9a021244582b4819b3583ee594b50141f9fcf6944a4ed8069cbf8d4d4
allegro_size=4663634

# Says what went wrong and gives 1.
windows_fail() {
    echo "windows: $*" >&2
    return 1
}

# The URI and suite of this machine's Debian archive, as "URI SUITE": the
# entry of apt's own index targets labelled Debian whose suite is this
# release's code name. apt reads both the one-line sources.list and the
# deb822 .sources files, so both forms are covered.
windows_archive() {
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 1
    apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(REPO_URI)|$(RELEASE)' |
        awk -F'|' -v suite="$codename" \
            '$1 == "Debian" && $2 == "Debian" && $4 == suite { print $3, $4; exit }' |
        grep .
}

# Whether FILE is the pinned tarball.
windows_tarball_ok() {
    [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$allegro_size" ] &&
        echo "$allegro_sha256  $1" | sha256sum --quiet -c - >/dev/null 2>&1
}

# Fetches the tarball into DIR with apt-get source, through the project's
# own apt configuration in DIR/apt.
windows_fetch_tarball() {
    local dir=$1 archive uri suite
    archive=$(windows_archive) ||
        windows_fail "this machine's apt has no Debian archive for its release" || return 1
    read -r uri suite <<<"$archive"
    local apt=$PWD/$dir/apt
    rm -rf "$apt"
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
    : >"$apt/sources.list"
    {
        echo "Types: deb-src"
        echo "URIs: $uri"
        echo "Suites: $suite"
        echo "Components: main"
        # Debian's archive keys: .gpg on Debian 12, .pgp on later releases;
        # without either apt looks in its trusted.gpg.d.
        local keyring
        for keyring in /usr/share/keyrings/debian-archive-keyring.{pgp,gpg}; do
            if [ -f "$keyring" ]; then
                echo "Signed-By: $keyring"
                break
            fi
        done
    } >"$apt/sources.list.d/debian-src.sources"
    local options=(-o "Dir::Etc::SourceList=$apt/sources.list"
        -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists"
        -o "Dir::Cache=$apt/cache")
    # As root, apt hands its downloads to its own user _apt, which may not
    # reach a build folder under a private home (and Debian 13's apt then
    # warns and downloads as root after all); download as root from the
    # start. A normal user downloads as itself, into folders it owns.
    if [ "$(id -u)" -eq 0 ]; then
        options+=(-o APT::Sandbox::User=root)
    fi
    echo "windows: fetching the library's source from $uri $suite"
    apt-get "${options[@]}" update -q >"$apt/update.log" 2>&1 || {
        cat "$apt/update.log" >&2
        windows_fail "apt-get update with the project's own sources failed"
        return 1
    }
    # apt's exit status is not the test: it is 100 when the Debian
    # packaging part of the source package is missing from the archive,
    # which the Windows build does not need. The checksum is the test.
    (cd "$dir" && apt-get "${options[@]}" source --download-only allegro4.4 \
        >"$apt/source.log" 2>&1) || true
    windows_tarball_ok "$dir/$allegro_tarball" || {
        cat "$apt/source.log" >&2
        windows_fail "$dir/$allegro_tarball is missing or is not the pinned tarball" \
            "(sha256 $allegro_sha256, $allegro_size bytes)"
        return 1
    }
}

# What the library's build depends on; its hash is the stamp.
windows_library_inputs() {
    echo "tarball $allegro_sha256"
    sha256sum "$windows_patch" "$windows_toolchain" tools/windows.sh
    x86_64-w64-mingw32-gcc-win32 --version | sed -n 1p
}

build_windows_library() {
    install_missing "${windows_packages[@]}" || return 1
    local dir=$windows_root
    local stamp inputs
    stamp=$dir/stamp
    inputs=$(windows_library_inputs) || return 1
    if [ -f "$dir/install/lib/liballeg.a" ] && [ -f "$stamp" ] &&
        [ "$(cat "$stamp")" = "$inputs" ]; then
        return 0
    fi
    mkdir -p "$dir"
    rm -f "$stamp" "$stamp.new"
    if ! windows_tarball_ok "$dir/$allegro_tarball"; then
        windows_fetch_tarball "$dir" || return 1
    fi
    local top=$PWD
    local src=$dir/source
    rm -rf "$src" "$dir/build" "$dir/install"
    mkdir -p "$src"
    tar -xzf "$dir/$allegro_tarball" -C "$src" --strip-components=1 || return 1
    patch -d "$src" -p1 --quiet <"$windows_patch" || windows_fail "the patch does not apply" ||
        return 1
    # The library's source folder is named by its place in the program
    # (allegro/), not this machine's path, wherever the library keeps it.
    # CMake hands that flag on as one word, spaces and all, from a file
    # read after the library's project(); CMAKE_C_FLAGS would be split.
    printf '%s\n' 'add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=allegro")' \
        >"$dir/paths.cmake"
    echo "windows: building the library in $dir"
    cmake -S "$src" -B "$dir/build" \
        -DCMAKE_TOOLCHAIN_FILE="$top/$windows_toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$top/$dir/install" \
        -DCMAKE_PROJECT_INCLUDE="$top/$dir/paths.cmake" \
        -DSHARED=OFF -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF \
        -DWANT_JPGALLEG=OFF -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF \
        >"$dir/configure.log" 2>&1 || {
        cat "$dir/configure.log" >&2
        windows_fail "the library's configuration failed"
        return 1
    }
    cmake --build "$dir/build" --parallel "$(nproc)" >"$dir/build.log" 2>&1 &&
        cmake --install "$dir/build" >"$dir/install.log" 2>&1 || {
        tail -n 40 "$dir/build.log" >&2
        windows_fail "the library's build failed; the whole output is in $dir/build.log"
        return 1
    }
    # The stamp last, and whole or not at all: a run ended before this
    # point leaves none, and the next one builds the library again.
    echo "$inputs" >"$stamp.new" && mv "$stamp.new" "$stamp"
}

# configure_windows DIR [cmake options...]
configure_windows() {
    local dir=$1
    shift
    build_windows_library || return 1
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/$windows_toolchain" \
        -DALLEGRO_ROOT="$PWD/$windows_root/install" "$@" >/dev/null
}

# configure_and_build_windows DIR [cmake options...]
configure_and_build_windows() {
    configure_windows "$@" || return 1
    cmake --build "$1" --parallel "$(nproc)"
}
