#!/usr/bin/env bash
# Draws the program's icon, a small page of rows like the one the program
# shows, and writes it twice from the same rectangles: as a scalable SVG for
# the desktop (data/gillespie.svg) and as XPM data for the window
# (src/icon.xpm). With a folder as argument it writes both there instead,
# which is how ./test.sh checks that the committed files are current.
set -euo pipefail
cd "$(dirname "$0")/.."
svg=${1:-data}/gillespie.svg
xpm=${1:-src}/icon.xpm

size=32
# One colour per XPM character.
declare -A colour=([k]='#000000' [w]='#ffffff' [g]='#7f7f7f' [b]='#1f4e9c' [r]='#c0392b')
# The rectangles, painted in order: colour x y width height, on a 32x32 grid.
rects=(
    "g 3 1 26 30"  # the page's edge
    "w 4 2 24 28"  # the page
    "k 6 4 20 2"   # the header line
)
# Six rows: a waiting time on the left, a reaction label on the right; the
# fourth row is reaction 2.
for i in 0 1 2 3 4 5; do
    y=$((9 + 3 * i))
    rects+=("k 6 $y 9 2")
    if [ "$i" -eq 3 ]; then
        rects+=("r 17 $y 9 2")
    else
        rects+=("b 17 $y 7 2")
    fi
done

{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"$size\" height=\"$size\" viewBox=\"0 0 $size $size\">"
    for r in "${rects[@]}"; do
        read -r c x y w h <<<"$r"
        echo "  <rect x=\"$x\" y=\"$y\" width=\"$w\" height=\"$h\" fill=\"${colour[$c]}\"/>"
    done
    echo '</svg>'
} >"$svg"

# The XPM: '.' is transparent, every other cell takes the last rectangle
# painted over it.
grid=()
for ((j = 0; j < size; j++)); do
    grid[j]=$(printf '%*s' "$size" '' | tr ' ' '.')
done
for r in "${rects[@]}"; do
    read -r c x y w h <<<"$r"
    for ((j = y; j < y + h; j++)); do
        row=${grid[j]}
        fill=$(printf '%*s' "$w" '' | tr ' ' "$c")
        grid[j]=${row:0:x}$fill${row:x+w}
    done
done
{
    echo '/* XPM */'
    echo '// The window icon, written by tools/icon.sh from the same rectangles as'
    echo '// data/gillespie.svg.'
    echo 'static const char *icon_xpm[] = {'
    echo "    \"$size $size $((${#colour[@]} + 1)) 1\","
    echo '    ". c None",'
    for c in $(printf '%s\n' "${!colour[@]}" | sort); do
        echo "    \"$c c ${colour[$c]}\","
    done
    for ((j = 0; j < size; j++)); do
        sep=,
        [ "$j" -eq $((size - 1)) ] && sep=
        echo "    \"${grid[j]}\"$sep"
    done
    echo '};'
} >"$xpm"
