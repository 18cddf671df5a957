#!/usr/bin/env bash
# Draws the program's icon, a small page of rows like the one the program
# shows, and writes it three times from the same rectangles: as a scalable
# SVG for the desktop (data/gillespie.svg), as XPM data for the window on X11
# (src/icon.xpm) and as a Windows icon for the program's resources
# (windows/gillespie.ico). With a folder as argument it writes all three
# there instead, which is how ./test.sh checks that the committed files are
# current.
set -euo pipefail
cd "$(dirname "$0")/.."
svg=${1:-data}/gillespie.svg
xpm=${1:-src}/icon.xpm
ico=${1:-windows}/gillespie.ico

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

# The Windows icon: one 32x32 image with 32-bit colour and alpha, stored as
# a bitmap (rows from the bottom up, blue, green, red, alpha), followed by
# its 1-bit mask (1 where transparent), every row padded to 4 bytes.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
pixels=$((size * size * 4))
mask=$((size * ((size + 31) / 32) * 4))
image=$((40 + pixels + mask))
{
    # The icon directory: reserved, type 1 (icon), one image; then its
    # entry: width, height, no palette, reserved, planes, bits per pixel,
    # bytes, offset.
    printf "$(le16 0)$(le16 1)$(le16 1)"
    printf "\\x$(printf %02x "$size")\\x$(printf %02x "$size")\\x00\\x00$(le16 1)$(le16 32)"
    printf "$(le32 "$image")$(le32 22)"
    # The bitmap's header: its height counts the mask too; no compression.
    printf "$(le32 40)$(le32 "$size")$(le32 $((2 * size)))$(le16 1)$(le16 32)$(le32 0)"
    printf "$(le32 $((pixels + mask)))$(le32 0)$(le32 0)$(le32 0)$(le32 0)"
    declare -A bgra=([.]='\x00\x00\x00\x00')
    for c in "${!colour[@]}"; do
        hex=${colour[$c]}
        bgra[$c]="\\x${hex:5:2}\\x${hex:3:2}\\x${hex:1:2}\\xff"
    done
    for ((j = size - 1; j >= 0; j--)); do
        row=${grid[j]}
        line=
        for ((i = 0; i < size; i++)); do
            line+=${bgra[${row:i:1}]}
        done
        printf "$line"
    done
    for ((j = size - 1; j >= 0; j--)); do
        row=${grid[j]}
        line=
        for ((i = 0; i < size; i += 8)); do
            byte=0
            for ((b = 0; b < 8; b++)); do
                [ "${row:i+b:1}" = . ] && byte=$((byte | 128 >> b))
            done
            line+="\\x$(printf %02x "$byte")"
        done
        printf "$line"
    done
} >"$ico"
