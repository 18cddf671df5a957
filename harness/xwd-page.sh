# Sourced by tools/fresh-debian.sh and debian/tests/smoke: whether an X
# server's frame buffer file (Xvfb -fbdir), read as a user's eye would,
# shows the page with its header and its last row. The page's layout comes
# from tools/page_layout (harness/layout.h), eval'd by the caller first.

# page_shown FILE: whether the XWD frame buffer in FILE shows the header
# and the last row: black ink on the white page in the header's cells, in
# the last row's time text and in its label. Before the program, the
# screen is all black; before the last row, its place is all white.
page_shown() {
    local f=$1 h
    [ -s "$f" ] || return 1
    # The header's fields are big-endian; the pixels that follow the colour
    # map are 32 bits in this machine's order.
    read -r -a h <<<"$(od -An -v -w100 -tu4 --endian=big -N 100 "$f")"
    local start=$((h[0] + h[19] * 12)) line=${h[12]} row=$((cell * row_cells))
    band_has_text "$f" $((start + header_y * line)) "$line" "$header_x" \
        $((header_x + cell * header_cells)) &&
        band_has_text "$f" $((start + last_row_y * line)) "$line" "$time_x" $((time_x + row)) &&
        band_has_text "$f" $((start + last_row_y * line)) "$line" "$label_x" $((label_x + row))
}

# band_has_text FILE OFFSET LINE X0 X1: whether the lines of pixels of a
# character cell from OFFSET, LINE bytes each, hold both black and white
# between x = X0 and X1.
band_has_text() {
    od -An -v -tx4 -j "$2" -N $((cell * $3)) "$1" | awk -v w=$(($3 / 4)) -v x0="$4" -v x1="$5" '
        { for (i = 1; i <= NF; i++) {
              x = n++ % w
              if (x < x0 || x >= x1) continue
              p = substr($i, 3)
              if (p == "000000") ink = 1
              if (p == "ffffff") page = 1
          } }
        END { exit !(ink && page) }'
}
