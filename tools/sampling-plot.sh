#!/usr/bin/env bash
# Draws the picture of what the sampling unit does: the figures for the
# fixed seed into OUTDIR/sampling.dat (tools/sampling_figures), the picture
# from them into OUTDIR/sampling.png (gnuplot, tools/sampling.gp). The PNG
# carries the checksums of the two files it was drawn from, so that
# ./test.sh can tell that the committed picture shows the committed figures.
#   tools/sampling-plot.sh [OUTDIR [BUILDDIR]]   docs and build/bench unless given;
#                                                 a given BUILDDIR is only built
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
out=${1:-docs}
build=${2:-}
install_missing "${build_packages[@]}" "${screen_packages[@]}" "${plot_packages[@]}"
if [ -z "$build" ]; then
    build=build/bench
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_TOOLS=ON >/dev/null
fi
cmake --build "$build" --target sampling_figures png_text --parallel "$(nproc)" >/dev/null
mkdir -p "$out"
"$build/tools/sampling_figures" "$out/sampling.dat"
gnuplot -c tools/sampling.gp "$out/sampling.dat" "$out/sampling.png"
drawn_from="sampling.dat sha256 $(sha256sum <"$out/sampling.dat" | cut -d' ' -f1)"
drawn_from+=", sampling.gp sha256 $(sha256sum <tools/sampling.gp | cut -d' ' -f1)"
"$build/tools/png_text" set "$out/sampling.png" "Drawn from" "$drawn_from"
"$build/tools/png_text" set "$out/sampling.png" Software "gnuplot -c tools/sampling.gp"
