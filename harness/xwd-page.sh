# Sourced by tools/fresh-debian.sh and debian/tests/smoke: whether an X
# server's frame buffer file (Xvfb -fbdir), read as a user's eye would,
# shows the page with its header and its last row.

# page_shown FILE: whether the XWD frame buffer in FILE shows the header
# and the 36th row: black ink on the white page in the header (y 30, x 30
# to 620), in the row's time text (y 760, x 100 to 420) and in its label
# (y 760, x 600 to 900). Before the program, the screen is all black; before
# the 36th row, its place is all white.
page_shown() {
    local f=$1 h
    [ -s "$f" ] || return 1
    # The header's fields are big-endian; the pixels that follow the colour
    # map are 32 bits in this machine's order.
    read -r -a h <<<"$(od -An -v -w100 -tu4 --endian=big -N 100 "$f")"
    local start=$((h[0] + h[19] * 12)) line=${h[12]}
    band_has_text "$f" $((start + 30 * line)) "$line" 30 620 &&
        band_has_text "$f" $((start + 760 * line)) "$line" 100 420 &&
        band_has_text "$f" $((start + 760 * line)) "$line" 600 900
}

# band_has_text FILE OFFSET LINE X0 X1: whether the 8 lines of pixels from
# OFFSET, LINE bytes each, hold both black and white between x = X0 and X1.
band_has_text() {
    od -An -v -tx4 -j "$2" -N $((8 * $3)) "$1" | awk -v w=$(($3 / 4)) -v x0="$4" -v x1="$5" '
        { for (i = 1; i <= NF; i++) {
              x = n++ % w
              if (x < x0 || x >= x1) continue
              p = substr($i, 3)
              if (p == "000000") ink = 1
              if (p == "ffffff") page = 1
          } }
        END { exit !(ink && page) }'
}
