#!/usr/bin/env bash
# Draws the program's icon, a small page of rows like the one the program
# shows, and writes it three times from the same rectangles: as a scalable
# SVG for the desktop (data/gillespie.svg), as XPM data for the window on X11
# (src/icon.xpm) and as a Windows icon for the program's resources
# (windows/gillespie.ico, in the four sizes Windows asks for, the smallest
# from a drawing of its own). With a folder as argument it writes all three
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

# The Windows icon: the sizes Windows asks for, 16 and 32 for menus, title
# bars and the taskbar, 48 and 256 for Explorer's views. 16 has a drawing
# of its own on a 16x16 grid, one pixel a row, as a 32x32 grid halved
# would blur its rows; 48 and 256 are drawn from the 32x32 grid, every
# pixel the area-weighted mean of the cells it covers (256 is the grid at 8
# times, 48 softened where a pixel covers two colours). Each image is
# 32-bit colour and alpha, stored as a bitmap (rows from the bottom up,
# blue, green, red, alpha) followed by its 1-bit mask (1 where wholly
# transparent), every row padded to 4 bytes.
small=16
small_rects=(
    "g 1 0 14 16" # the page's edge
    "w 2 1 12 14" # the page
    "k 3 2 10 1"  # the header line
)
# Five rows, the fourth reaction 2.
for i in 0 1 2 3 4; do
    y=$((5 + 2 * i))
    small_rects+=("k 3 $y 5 1")
    if [ "$i" -eq 3 ]; then
        small_rects+=("r 9 $y 4 1")
    else
        small_rects+=("b 9 $y 3 1")
    fi
done
small_grid=()
for ((j = 0; j < small; j++)); do
    small_grid[j]=$(printf '%*s' "$small" '' | tr ' ' '.')
done
for r in "${small_rects[@]}"; do
    read -r c x y w h <<<"$r"
    for ((j = y; j < y + h; j++)); do
        row=${small_grid[j]}
        fill=$(printf '%*s' "$w" '' | tr ' ' "$c")
        small_grid[j]=${row:0:x}$fill${row:x+w}
    done
done
sizes=(16 32 48 256)
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# bitmap S: the image of S x S pixels, its pixel rows and then its mask
# rows, bottom up, as printf escapes, one row a line.
bitmap() {
    local palette= cells=("${grid[@]}")
    [ "$1" -eq "$small" ] && cells=("${small_grid[@]}")
    for c in "${!colour[@]}"; do
        palette+="$c ${colour[$c]} "
    done
    printf '%s\n' "${cells[@]}" | LC_ALL=C awk -v S="$1" -v N="${#cells[@]}" -v palette="$palette" '
        BEGIN {
            n = split(palette, p, " ")
            for (k = 1; k < n; k += 2) {
                hex = substr(p[k + 1], 2)
                r[p[k]] = hexval(substr(hex, 1, 2))
                g[p[k]] = hexval(substr(hex, 3, 2))
                b[p[k]] = hexval(substr(hex, 5, 2))
            }
        }
        function hexval(h) { return index("0123456789abcdef", substr(h, 1, 1)) * 16 - 16 + \
            index("0123456789abcdef", substr(h, 2, 1)) - 1 }
        { cell[NR - 1] = $0 }
        END {
            # Pixel i covers [i*N, (i+1)*N) in units of which a cell has S.
            for (j = S - 1; j >= 0; j--) {
                line = ""
                bits = ""
                for (i = 0; i < S; i++) {
                    sa = sr = sg = sb = 0
                    for (cy = int(j * N / S); cy * S < (j + 1) * N; cy++)
                        for (cx = int(i * N / S); cx * S < (i + 1) * N; cx++) {
                            ox = min((i + 1) * N, (cx + 1) * S) - max(i * N, cx * S)
                            oy = min((j + 1) * N, (cy + 1) * S) - max(j * N, cy * S)
                            c = substr(cell[cy], cx + 1, 1)
                            if (c == ".")
                                continue
                            w = ox * oy
                            sa += w; sr += w * r[c]; sg += w * g[c]; sb += w * b[c]
                        }
                    a = int(255 * sa / (N * N) + 0.5)
                    if (sa > 0)
                        line = line sprintf("\\x%02x\\x%02x\\x%02x\\x%02x", int(sb / sa + 0.5),
                            int(sg / sa + 0.5), int(sr / sa + 0.5), a)
                    else
                        line = line "\\x00\\x00\\x00\\x00"
                    bits = bits (a == 0 ? "1" : "0")
                }
                pixels[j] = line
                # The mask: 8 pixels a byte, the row padded to 4 bytes.
                while (length(bits) % 32)
                    bits = bits "0"
                m = ""
                for (k = 1; k <= length(bits); k += 8) {
                    v = 0
                    for (t = 0; t < 8; t++)
                        v = v * 2 + substr(bits, k + t, 1)
                    m = m sprintf("\\x%02x", v)
                }
                mask[j] = m
            }
            for (j = S - 1; j >= 0; j--)
                print pixels[j]
            for (j = S - 1; j >= 0; j--)
                print mask[j]
        }
        function min(x, y) { return x < y ? x : y }
        function max(x, y) { return x > y ? x : y }'
}
{
    # The icon directory: reserved, type 1 (icon), the number of images;
    # then an entry for each: width, height (0 for 256), no palette,
    # reserved, planes, bits per pixel, bytes, offset.
    printf "$(le16 0)$(le16 1)$(le16 ${#sizes[@]})"
    offset=$((6 + 16 * ${#sizes[@]}))
    for s in "${sizes[@]}"; do
        bytes=$((40 + s * s * 4 + s * ((s + 31) / 32) * 4))
        printf "\\x$(printf %02x $((s & 255)))\\x$(printf %02x $((s & 255)))\\x00\\x00"
        printf "$(le16 1)$(le16 32)$(le32 "$bytes")$(le32 "$offset")"
        offset=$((offset + bytes))
    done
    for s in "${sizes[@]}"; do
        # The bitmap's header: its height counts the mask too; no
        # compression.
        printf "$(le32 40)$(le32 "$s")$(le32 $((2 * s)))$(le16 1)$(le16 32)$(le32 0)"
        printf "$(le32 $((s * s * 4 + s * ((s + 31) / 32) * 4)))$(le32 0)$(le32 0)$(le32 0)$(le32 0)"
        while IFS= read -r row; do
            printf "$row"
        done < <(bitmap "$s")
    done
} >"$ico"
