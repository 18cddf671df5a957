#!/usr/bin/python3
"""Measures the browser's page, build/web/gillespie.html, in each engine as
a student's first load meets it: a new browser with a new, empty profile
on an X server of its own for every run, all from outside the page.

    browser_bench.py PAGE WEB_EXPECTED [runs]     runs per engine, 5 unless given

- browser start: from starting the browser to its automation session;
- page load: from the navigation's start to the end of the file's load
  event, as the page's navigation timing tells;
- start screen: from opening the file to "Starten" on the screen to click;
- click to first paint: from an XTest click on "Starten" to the first
  screen read-back (XGetImage, as often as it can) that shows the whole
  header, as the desktop benchmark (bench/bench.cpp) measures from the
  program's start. The page is then full screen on a 1024x768 screen, so
  its pixels are the screen's one for one.

Prints a Markdown table of medians with min-max. It asserts nothing."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import browsers  # noqa: E402

HEADER = (30, 30, 73 * 8, 8)  # x, y, width, height of the header line


def header_pixels(tool):
    """The header's pixels, from the page worked out for any seed."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "page.pgm")
        subprocess.run([tool, "1", out], check=True, capture_output=True)
        with open(out, "rb") as f:
            page = f.read()[len(b"P5\n1024 768\n255\n") :]
    x, y, w, h = HEADER
    return b"".join(page[(y + j) * 1024 + x : (y + j) * 1024 + x + w] for j in range(h))


def one_run(engine, url, header):
    t = time.monotonic()
    b = browsers.start(engine)
    try:
        started = time.monotonic() - t
        t = time.monotonic()
        b.open(url)
        # The button's middle on the screen: the window's place plus its
        # frame and toolbars above the page (none below).
        r = b.js(
            "const r = document.getElementById('starten').getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2, screenX,"
            " screenY + outerHeight - innerHeight, outerWidth - innerWidth]"
        )
        ready = time.monotonic() - t
        load = b.js("const n = performance.getEntriesByType('navigation')[0]; return n.loadEventEnd")
        x = int(r[2] + r[4] / 2 + r[0])
        y = int(r[3] + r[1])
        t = time.monotonic()
        b.xvfb.click(x, y)
        while b.xvfb.grab(*HEADER) != header:
            if time.monotonic() - t > 30:
                raise RuntimeError("%s: the header did not show within 30 s of the click" % engine)
        paint = time.monotonic() - t
        return started * 1000, load, ready * 1000, paint * 1000
    finally:
        b.close()


def cell(values, digits):
    return "%.*f (%.*f–%.*f)" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def main():
    page, tool = sys.argv[1:3]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    header = header_pixels(tool)
    url = "file://" + os.path.abspath(page)
    print("The file: %s, %d bytes" % (os.path.basename(page), os.path.getsize(page)))
    print()
    print("| engine | browser start (ms) | page load (ms) | start screen (ms) | click to first paint (ms) |")
    print("|---|---|---|---|---|")
    for engine in browsers.ENGINES:
        figures = [one_run(engine, url, header) for _ in range(runs)]
        version = browsers.start(engine)
        name = "%s %s" % (engine, version.version)
        version.close()
        cols = list(zip(*figures))
        print("| %s | %s | %s | %s | %s |" % (name, cell(cols[0], 0), cell(cols[1], 0), cell(cols[2], 0), cell(cols[3], 1)))
    print()
    print("Median (min–max) of %d runs per engine, each a new browser with a new profile." % runs)


if __name__ == "__main__":
    main()
