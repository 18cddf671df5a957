#!/usr/bin/python3
"""Takes docs/page-web.png: the canvas of the page for web browsers after
all 36 rows of a run in Chromium, its clock set to the second 1766066400
before "Starten" is clicked, read back pixel for pixel; and checks it
against the page worked out for that second from musl's rand().

    tools/web-screenshot.py PAGE WEB_EXPECTED [OUT.png]"""

import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import browser_test as t  # noqa: E402

SEED = 1766066400


def png(path, w, h, grey):
    """An 8-bit greyscale PNG of `grey`, one byte a pixel, row by row."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + grey[y * w : (y + 1) * w] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    page, tool = sys.argv[1:3]
    out = sys.argv[3] if len(sys.argv) > 3 else "docs/page-web.png"
    s = t.Session("chromium", "file://" + os.path.abspath(page), t.Expected(tool))
    try:
        s.start(SEED * 1000 + 50)
        s.wait_rows(t.ROWS)
        if s.check_page([SEED]) != SEED:
            sys.exit("the canvas is not the page for %d: %s" % (SEED, s.check.faults))
        w, h, got = s.b.js(t.READ_CANVAS)
    finally:
        s.close()
    png(out, w, h, got.encode().translate(bytes.maketrans(b"0fx", b"\x00\xff\x80")))


if __name__ == "__main__":
    main()
