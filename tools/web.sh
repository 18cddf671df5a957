#!/usr/bin/env bash
# The program for web browsers, built with Debian's emscripten: one HTML
# file that holds the page, its script and its WebAssembly, and runs from
# file://, a USB stick or any web server.
#
#   tools/web.sh [OUT]   builds the library and the program, and leaves
#                        OUT/gillespie.html (OUT is build/web unless given)
#   tools/web.sh possible
#                        says why the page is not built here and fails, or
#                        succeeds silently
#
# Sourced (after tools/setup.sh) it defines, from the project's root:
# build_web_library: the graphics library from the same Debian source the
# Windows build uses (tools/windows.sh fetches and checks it), with the
# browser platform of web/allegro added by web/allegro-web.patch, as a
# static library in build/web/allegro/install; a stamp of the inputs lets
# a second run rebuild nothing. configure_web DIR [cmake options...]: the
# program's build (with its sampling tests, run under node) against it;
# configure_and_build_web the same, built.

web_root=build/web/allegro
web_patch=web/allegro-web.patch
web_platform=web/allegro

web_fail() {
    echo "web: $*" >&2
    return 1
}

# emcc's JavaScript optimiser needs Debian's node modules (acorn); a node
# that is not Debian's does not look for them there.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# What the library's build depends on; its hash is the stamp.
web_library_inputs() {
    echo "tarball $allegro_sha256"
    sha256sum "$web_patch" "$web_platform"/* tools/web.sh
    # Its first line, read to the end: emcc fails on a pipe closed early.
    emcc --version | sed -n 1p
}

build_web_library() {
    install_missing "${web_packages[@]}" || return 1
    # The tarball's name, checksum and download.
    . tools/windows.sh
    local dir=$web_root stamp inputs
    stamp=$dir/stamp
    inputs=$(web_library_inputs) || return 1
    if [ -f "$dir/install/lib/liballeg.a" ] && [ -f "$stamp" ] &&
        [ "$(cat "$stamp")" = "$inputs" ]; then
        return 0
    fi
    mkdir -p "$dir"
    rm -f "$stamp" "$stamp.new"
    if ! windows_tarball_ok "$dir/$allegro_tarball"; then
        # The Windows build's copy, where it has one, is the same file.
        if windows_tarball_ok "$windows_root/$allegro_tarball"; then
            cp "$windows_root/$allegro_tarball" "$dir/"
        else
            windows_fetch_tarball "$dir" || return 1
        fi
    fi
    local top=$PWD
    local src=$dir/source
    rm -rf "$src" "$dir/build" "$dir/install"
    mkdir -p "$src/src/web"
    tar -xzf "$dir/$allegro_tarball" -C "$src" --strip-components=1 || return 1
    patch -d "$src" -p1 --quiet <"$web_patch" || web_fail "the patch does not apply" || return 1
    cp "$web_platform"/* "$src/src/web/"
    printf '%s\n' 'add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=allegro")' \
        >"$dir/paths.cmake"
    echo "web: building the library in $dir"
    # Only the core and the browser platform: no X11, sound, modules,
    # add-ons, examples or tools. The check for librt, which the C
    # library holds here, fails: the C library is named instead.
    emcmake cmake -S "$src" -B "$dir/build" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$top/$dir/install" \
        -DCMAKE_PROJECT_INCLUDE="$top/$dir/paths.cmake" \
        -DSHARED=OFF -DWANT_X11=OFF -DWANT_OSS=OFF -DWANT_ALSA=OFF -DWANT_JACK=OFF \
        -DWANT_SGIAUDIO=OFF -DWANT_MODULES=OFF -DWANT_LINUX_CONSOLE=OFF \
        -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF \
        -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DRT_LIBRARY=-lc \
        >"$dir/configure.log" 2>&1 || {
        cat "$dir/configure.log" >&2
        web_fail "the library's configuration failed"
        return 1
    }
    cmake --build "$dir/build" --parallel "$(nproc)" >"$dir/build.log" 2>&1 &&
        cmake --install "$dir/build" >"$dir/install.log" 2>&1 || {
        tail -n 40 "$dir/build.log" >&2
        web_fail "the library's build failed; the whole output is in $dir/build.log"
        return 1
    }
    echo "$inputs" >"$stamp.new" && mv "$stamp.new" "$stamp"
}

# configure_web DIR [cmake options...]
configure_web() {
    local dir=$1
    shift
    build_web_library || return 1
    emcmake cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DALLEGRO_ROOT="$PWD/$web_root/install" "$@" >/dev/null
}

# configure_and_build_web DIR [cmake options...]
configure_and_build_web() {
    configure_web "$@" || return 1
    cmake --build "$1" --parallel "$(nproc)"
}

# Whether the page is built here. WEB_PAGE set empty asks for none. In a
# chroot (the new Debian systems of tools/fresh-debian.sh) it is left out:
# emscripten and the browsers that test its page are large downloads
# (docs/new-systems.md), in each new system on every run of CI.
web_possible() {
    if [ "${WEB_PAGE+set}" = set ] && [ -z "$WEB_PAGE" ]; then
        echo "WEB_PAGE is set empty, which asks for no page"
        return 1
    fi
    if as_root ischroot; then
        echo "this runs inside a chroot (a new Debian system of tools/fresh-debian.sh)"
        return 1
    fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    if [ "${1:-}" = possible ]; then
        . "$(dirname "$0")/setup.sh"
        web_possible
        exit
    fi
    out=$(realpath -m "${1:-$(dirname "$0")/../build/web}")
    cd "$(dirname "$0")/.."
    . tools/setup.sh
    configure_and_build_web build/web/program
    mkdir -p "$out"
    cp build/web/program/gillespie.html "$out/gillespie.html"
    ls -l "$out/gillespie.html"
fi
