#!/usr/bin/env bash
# Takes docs/page.png from a real run of the program on a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
install_missing "${build_packages[@]}" "${screen_packages[@]}"
configure_and_build build/bench -DBUILD_TESTING=OFF -DBUILD_TOOLS=ON
build/bench/tools/screenshot docs/page.png
