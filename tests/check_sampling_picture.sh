#!/usr/bin/env bash
# Checks that the sampling picture shows what the sampling unit draws now:
# the figures drawn again are docs/sampling.dat, and docs/sampling.png
# carries the checksums of exactly those figures and of the script that
# draws it.
#   tests/check_sampling_picture.sh BUILDDIR   a build with BUILD_TOOLS=ON
set -euo pipefail
build=$(realpath "${1:?tests/check_sampling_picture.sh BUILDDIR}")
cd "$(dirname "$0")/.."
plot=$(mktemp -d)
trap 'rm -rf "$plot"' EXIT
tools/sampling-plot.sh "$plot" "$build"
redraw="tools/sampling-plot.sh draws docs/sampling.dat and docs/sampling.png again"
diff -u docs/sampling.dat "$plot/sampling.dat" || {
    echo "sampling picture check: the figures differ; $redraw" >&2
    exit 1
}
stamp=$("$build/tools/png_text" get docs/sampling.png "Drawn from")
[ -n "$stamp" ] && [ "$stamp" = "$("$build/tools/png_text" get "$plot/sampling.png" "Drawn from")" ] || {
    echo "sampling picture check: docs/sampling.png is not drawn from these figures; $redraw" >&2
    exit 1
}
echo "sampling picture check: docs/sampling.dat and docs/sampling.png show what the unit draws"
