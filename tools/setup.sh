# Sourced by run.sh, test.sh, bench.sh, package.sh, tools/screenshot.sh and
# tools/sampling-plot.sh: installs the Debian packages that are missing,
# then configures and builds with CMake. Nothing is installed when
# everything is already there.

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

# Packages the program itself needs to build and run: the graphics library
# and Xlib, which it also calls itself, with the extensions its screen
# keeper uses (XF86VidMode, RandR, X-Resource).
build_packages=(g++ make cmake pkg-config liballegro4-dev libx11-dev libxxf86vm-dev libxrandr-dev
    libxres-dev)
# And what the screen tests, the benchmark and the screenshot need: a
# private X server, XTest, zlib for the PNG; and a real X server that
# switches modes (Xorg with the dummy driver).
screen_packages=(xvfb libxtst-dev zlib1g-dev xserver-xorg-core xserver-xorg-video-dummy)
# And what ./test.sh needs besides: a real window manager for the window
# tests, GoogleTest, clang-format, the German and French locales some tests
# run the program in, and the tools that check the installed files and the
# package.
test_packages=(openbox libgtest-dev clang-format locales-all
    lintian appstream desktop-file-utils man-db)

# And what tools/sampling-plot.sh needs besides, to draw the picture of the
# sampling unit that ./test.sh draws again: gnuplot and the font it uses.
plot_packages=(gnuplot-nox fonts-dejavu-core)

# And what building the Debian package needs besides; dpkg-buildpackage
# always asks for build-essential, which a minimal system lacks.
package_packages=(build-essential debhelper dpkg-dev)

# configure_and_build DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}

# What the Windows build needs besides (tools/windows.sh): Debian's
# cross-compiler for 64-bit Windows, patch for the library's source, and
# Wine to run the Windows program here, and GoogleTest's source, built for
# the Windows build's tests.
windows_packages=(g++-mingw-w64-x86-64 patch wine wine64 googletest)
# And for the packages for Windows users (windows/packages.sh): nsis for
# the installer, zip, and unzip to check the zip.
windows_packages+=(nsis zip unzip)
