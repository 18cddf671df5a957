#!/usr/bin/env bash
# Checks that the three drawings of the icon, data/gillespie.svg,
# src/icon.xpm and windows/gillespie.ico, are what tools/icon.sh draws from
# its rectangles now.
set -euo pipefail
cd "$(dirname "$0")/.."
drawn=$(mktemp -d)
trap 'rm -rf "$drawn"' EXIT
tools/icon.sh "$drawn"
for f in data/gillespie.svg src/icon.xpm windows/gillespie.ico; do
    cmp "$drawn/$(basename "$f")" "$f" || {
        echo "icon check: $f is not what tools/icon.sh draws; run tools/icon.sh" >&2
        exit 1
    }
done
echo "icon check: the SVG, XPM and ICO drawings are what tools/icon.sh draws"
