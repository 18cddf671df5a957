#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
install_missing "${build_packages[@]}"
configure_and_build build/run -DBUILD_TESTING=OFF
exec build/run/gillespie
