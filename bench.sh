#!/usr/bin/env bash
# Installs what is missing, builds in Release and measures the program
# against the floor program on a private Xvfb; prints a Markdown table.
#   ./bench.sh [runs]     runs of each, 20 unless given (at least 5)
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
install_missing "${build_packages[@]}" "${screen_packages[@]}"
configure_and_build build/bench -DBUILD_TESTING=OFF -DBUILD_TOOLS=ON >&2
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')," \
    "Linux $(uname -r), Allegro $(pkg-config --modversion allegro)," \
    "Xvfb $(dpkg-query -W -f='${Version}' xvfb), $(date -u +%Y-%m-%d)"
echo
exec build/bench/bench/bench "$@"
