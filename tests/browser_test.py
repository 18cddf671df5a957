#!/usr/bin/python3
"""The browser's program, build/web/gillespie.html, as a student meets it in
Chromium, Firefox ESR or WebKit: the start screen's "Starten" clicked, the
rows watched as the canvas shows them, the canvas read back pixel by pixel
against the page worked out for the second the run started in (musl's
rand(), tests/web_expected), keys pressed as a keyboard does, full screen
left, and every request the browser made.

    browser_test.py ENGINE CASE PAGE WEB_EXPECTED

ENGINE is chromium, firefox or webkit; CASE one of the functions named in
CASES below. Exits 0 when the case holds, 1 with the reasons when not."""

import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import browsers  # noqa: E402

ROWS = 36
PAUSE_MS = 200
SETTLED = 5  # the rows' span is taken from this row on, once full screen has settled

# Installed before each run: notes, at every frame the browser paints,
# which rows of the canvas have ink in their waiting-time and label cells,
# when each row first showed, and what the page got (keys, full screen).
WATCH = r"""
const canvas = document.getElementById('page');
const copy = document.createElement('canvas');
copy.width = 1024; copy.height = 768;
const g = copy.getContext('2d', {willReadFrequently: true});
const w = window.__watch = {rows: [], frames: [], keys: [], fullscreen: [], cleared: false};
const inked = (x, y, n) => {
    const d = g.getImageData(x, y, n, 8).data;
    for (let i = 0; i < d.length; i += 4)
        if (d[i] === 0 && d[i + 1] === 0 && d[i + 2] === 0 && d[i + 3] === 255) return true;
    return false;
};
const frame = () => {
    if (w.stop) return;
    const now = performance.now();
    g.clearRect(0, 0, 1024, 768);
    g.drawImage(canvas, 0, 0);
    // A run starts on a new page: the last row shows no ink from a run before.
    w.cleared = w.cleared || !inked(100, 760, 8 * 38) && !inked(600, 760, 8 * 38);
    let fresh = 0;
    while (w.cleared && w.rows.length < 36) {
        const y = 60 + 20 * w.rows.length;
        if (!inked(100, y, 8 * 38) || !inked(600, y, 8 * 38)) break;
        w.rows.push(now);
        fresh++;
    }
    w.frames.push([now, fresh]);
    requestAnimationFrame(frame);
};
addEventListener('keydown', e => e.isTrusted && w.keys.push(e.key), true);
document.addEventListener('fullscreenchange',
    () => w.fullscreen.push([performance.now(), !!document.fullscreenElement]));
requestAnimationFrame(frame);
"""

# The canvas's pixels, one character each: '0' black, 'f' white, 'x' any
# other colour. Copied onto a 2D canvas of the same size first, which keeps
# them as they are, whatever context the page draws with.
READ_CANVAS = r"""
const canvas = document.getElementById('page');
const copy = document.createElement('canvas');
copy.width = canvas.width; copy.height = canvas.height;
const g = copy.getContext('2d');
g.drawImage(canvas, 0, 0);
const d = g.getImageData(0, 0, copy.width, copy.height).data;
const out = new Uint8Array(d.length / 4);
for (let i = 0, j = 0; i < d.length; i += 4, j++) {
    const black = d[i] === 0 && d[i + 1] === 0 && d[i + 2] === 0 && d[i + 3] === 255;
    const white = d[i] === 255 && d[i + 1] === 255 && d[i + 2] === 255 && d[i + 3] === 255;
    out[j] = black ? 48 : white ? 102 : 120;
}
return [copy.width, copy.height, new TextDecoder().decode(out)];
"""

# Moves the page's calendar clock so that it reads `arguments[0]` ms now;
# it goes on at the real clock's pace. The run's seed is the second it reads
# when "Starten" is clicked.
SET_CLOCK = r"""
const Real = window.__RealDate || Date;
window.__RealDate = Real;
const shift = arguments[0] - Real.now();
class Shifted extends Real {
    constructor(...a) { if (a.length) super(...a); else super(Real.now() + shift); }
    static now() { return Real.now() + shift; }
}
window.Date = Shifted;
"""


class Failed(Exception):
    pass


class Check:
    """Gathers what did not hold, so that one run tells all of it."""

    def __init__(self):
        self.faults = []

    def that(self, ok, what):
        if not ok:
            self.faults.append(what)
        return ok


def wait_for(b, condition, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        v = b.js("return " + condition)
        if v:
            return v
        if time.monotonic() > deadline:
            raise Failed("%s: not within %g s" % (what, seconds))
        time.sleep(0.05)


class Expected:
    """The pages tests/web_expected works out, one per seed."""

    def __init__(self, tool):
        self.tool = tool
        self.dir = tempfile.mkdtemp(prefix="web-expected-")
        self.pages = {}

    def page(self, seed):
        if seed not in self.pages:
            out = os.path.join(self.dir, "%d.pgm" % seed)
            rows = subprocess.run([self.tool, str(seed), out], check=True, capture_output=True, text=True).stdout
            with open(out, "rb") as f:
                data = f.read()
            pixels = data[len(b"P5\n1024 768\n255\n") :]
            page = pixels.translate(bytes.maketrans(b"\x00\xff\x80", b"0fx")).decode()
            self.pages[seed] = (page, rows.splitlines())
        return self.pages[seed]


def differences(got, want):
    """Empty when the two pages are the same, else where they differ."""
    if got == want:
        return ""
    bad = [i for i in range(min(len(got), len(want))) if got[i] != want[i]]
    if not bad:
        return "the canvas has %d pixels, the page %d" % (len(got), len(want))
    ys = [i // 1024 for i in bad]
    xs = [i % 1024 for i in bad]
    return "%d pixels differ, within x %d..%d, y %d..%d" % (len(bad), min(xs), max(xs), min(ys), max(ys))


class Session:
    """One browser on the page, and the runs started in it."""

    def __init__(self, engine, url, expected):
        self.b = browsers.start(engine)
        self.url = url
        self.expected = expected
        self.check = Check()
        self.b.open(url)
        wait_for(self.b, "document.getElementById('starten') !== null", 30, "the start screen")

    def start(self, clock_ms=None):
        """Clicks "Starten" (the page's clock set first, when given) and
        returns the seconds the run may have been seeded from."""
        b = self.b
        if clock_ms is not None:
            b.js(SET_CLOCK, clock_ms)
        b.js(WATCH)
        before = b.js("return Date.now()")
        b.click("starten")
        wait_for(b, "document.getElementById('start').hidden", 10, "the start screen hidden after the click")
        wait_for(b, "window.__watch.rows.length > 0", 10, "the first row")
        first = b.js("return Date.now() - (performance.now() - window.__watch.rows[0])")
        return list(range(int(before // 1000), int(first // 1000) + 1))

    def full_screen(self):
        return self.b.js("return !!document.fullscreenElement")

    def wait_for_the_wait(self):
        """Waits until the rows and the pause after the last are over, and
        a second more, so that a key goes to the wait for Escape."""
        self.wait_rows(ROWS)
        left = self.b.js("return window.__watch.rows[35] + %d - performance.now()" % (PAUSE_MS + 1000))
        time.sleep(max(0, left) / 1000)

    def wait_rows(self, n, seconds=None):
        wait_for(
            self.b,
            "window.__watch.rows.length >= %d" % n,
            seconds or (n * PAUSE_MS / 1000 + 10),
            "%d rows on the canvas" % n,
        )

    def check_rows_paced(self):
        """The rows came one at a time, about 200 ms apart."""
        w = self.b.js("window.__watch.stop = true; return window.__watch")
        rows, frames = w["rows"], w["frames"]
        c = self.check
        if not c.that(len(rows) == ROWS, "%d rows showed, not %d" % (len(rows), ROWS)):
            return
        gaps = [b - a for a, b in zip(rows, rows[1:])]
        # A frame that brings two rows at once, when the browser painted a
        # frame less than a pause before it, means the page drew them without
        # a paint between. Where the browser painted nothing for a pause or
        # more (WebKit can, as it goes full screen at a run's start; see
        # docs/tests.md), two rows 200 ms apart may show in its next.
        for k, (t, fresh) in enumerate(frames):
            if fresh > 1 and k > 0 and t - frames[k - 1][0] < 0.75 * PAUSE_MS:
                c.that(
                    False,
                    "%d rows showed in one frame at %.0f ms, %.0f ms after the frame before"
                    % (fresh, t - rows[0], t - frames[k - 1][0]),
                )
        median = sorted(gaps)[len(gaps) // 2]
        # The span from the sixth row on: WebKit's pause in painting as it
        # goes full screen at the start can show the first rows late.
        span = rows[-1] - rows[SETTLED]
        due = (ROWS - 1 - SETTLED) * PAUSE_MS
        c.that(
            0.9 * PAUSE_MS <= median <= 1.1 * PAUSE_MS,
            "the rows' median gap is %.0f ms, not about %d" % (median, PAUSE_MS),
        )
        c.that(
            due * 0.95 <= span <= due + 600,
            "row %d to the last took %.0f ms, not about %d" % (SETTLED + 1, span, due),
        )
        print(
            "%s: rows %.0f ms apart (median; shortest %.0f, longest %.0f), row %d to the last %.0f ms"
            % (self.b.name, median, min(gaps), max(gaps), SETTLED + 1, span)
        )

    def check_page(self, seeds):
        """The canvas is the page worked out for one of `seeds`; returns it."""
        w, h, got = self.b.js(READ_CANVAS)
        c = self.check
        c.that((w, h) == (1024, 768), "the canvas is %dx%d, not 1024x768" % (w, h))
        why = []
        for s in seeds:
            want, rows = self.expected.page(s)
            d = differences(got, want)
            if not d:
                print("%s: the canvas is the page for the second %d, pixel for pixel" % (self.b.name, s))
                return s
            why.append("against the page for %d (first row %s): %s" % (s, rows[0], d))
        c.that(False, "the canvas is not the expected page: " + "; ".join(why))
        return None

    def check_layout(self):
        """The canvas fills the window with its 4:3 shape kept."""
        r = self.b.js(
            "const r = document.getElementById('page').getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height, innerWidth, innerHeight]"
        )
        x, y, w, h, vw, vh = r
        c = self.check
        c.that(abs(w * 3 - h * 4) <= 4, "the canvas shows %gx%g, not 4:3" % (w, h))
        c.that(
            abs(w - vw) <= 1 or abs(h - vh) <= 1,
            "the canvas (%gx%g) does not fill the window (%dx%d)" % (w, h, vw, vh),
        )
        c.that(
            abs(x - (vw - w) / 2) <= 1 and abs(y - (vh - h) / 2) <= 1,
            "the canvas is not in the middle of the window (%g, %g)" % (x, y),
        )

    def still_running(self, seconds=1.0):
        time.sleep(seconds)
        return self.b.js("return document.getElementById('start').hidden")

    def wait_ended(self, what):
        wait_for(self.b, "!document.getElementById('start').hidden", 5, what)
        self.check.that(not self.full_screen(), "full screen still on after the run ended")

    def check_requests(self):
        """The browser asked for the file and nothing else."""
        asked = set(self.b.requests())
        asked |= set(self.b.js("return performance.getEntriesByType('resource').map(e => e.name)"))
        asked.discard(self.url)
        # A data: URL (the page's own icon) is in the file: no request.
        asked = {u for u in asked if not u.startswith("data:")}
        self.check.that(not asked, "requests beyond the file: %s" % sorted(asked))
        own = sorted(set(self.b.own_requests()))
        if own:
            print("%s: its own requests, refused by the test's proxy: %s" % (self.b.name, ", ".join(own)))

    def close(self):
        self.b.close()

    def verdict(self):
        self.check_requests()
        return self.check.faults


def escape(s):
    """Escape in the rows does nothing to the run, other keys in the wait
    neither, Escape in the wait ends it; a second run started in the same
    second shows the same rows, and Escape in its full-screen wait ends it."""
    b, c = s.b, s.check
    seeds = s.start()
    c.that(s.full_screen(), "the page did not go full screen on the click")
    s.wait_rows(10)
    b.key("Escape")
    time.sleep(0.5)
    got = b.js("return window.__watch.keys.includes('Escape')")
    print(
        "%s: Escape in the rows in full screen: %s, %s"
        % (
            b.name,
            "the page got it" if got else "the page did not get it",
            "full screen kept" if s.full_screen() else "the browser left full screen",
        )
    )
    s.wait_rows(ROWS)
    c.that(s.still_running(0), "the run ended after Escape in the rows")
    s.check_rows_paced()
    seed = s.check_page(seeds)
    s.wait_for_the_wait()
    for k in ("Enter", "space", "a", "q"):
        b.key(k)
    c.that(s.still_running(), "a key other than Escape ended the wait")
    b.key("Escape")
    s.wait_ended("the start screen after Escape in the wait")
    if seed is None:
        return
    s.start(seed * 1000 + 50)
    c.that(s.full_screen(), "the second run did not go full screen")
    s.wait_rows(ROWS)
    s.check_rows_paced()
    c.that(s.check_page([seed]) == seed, "the second run in the same second showed other rows")
    c.that(s.full_screen(), "full screen left in the second run's rows without a key")
    s.wait_for_the_wait()
    b.key("Escape")
    s.wait_ended("the start screen after Escape in the second run's full-screen wait")
    got = b.js("return window.__watch.keys.includes('Escape')")
    print(
        "%s: Escape in the wait in full screen: %s, the run ended"
        % (b.name, "the page got it" if got else "the browser left full screen, the page did not get it")
    )


def leaving_full_screen(s):
    """Full screen left in the rows: the run goes on in the window, its page
    exact; left in the wait: the run ends as by Escape, where the browser
    keeps Escape to itself in full screen."""
    b, c = s.b, s.check
    seeds = s.start()
    c.that(s.full_screen(), "the page did not go full screen on the click")
    s.check_layout()
    s.wait_rows(10)
    b.js("document.exitFullscreen()")
    wait_for(b, "!document.fullscreenElement", 5, "full screen left")
    s.wait_rows(ROWS)
    c.that(s.still_running(0), "leaving full screen in the rows ended the run")
    s.check_rows_paced()
    s.check_page(seeds)
    s.check_layout()
    s.wait_for_the_wait()
    c.that(s.still_running(), "the wait ended by itself in the window")
    b.key("Escape")
    s.wait_ended("the start screen after Escape in the window's wait")

    seeds = s.start()
    c.that(s.full_screen(), "the second run did not go full screen")
    s.wait_rows(ROWS)
    s.check_page(seeds)
    s.wait_for_the_wait()
    c.that(s.still_running(), "the second run's wait ended by itself")
    b.js("document.exitFullscreen()")
    if b.js("return !!(navigator.keyboard && navigator.keyboard.lock)"):
        # Escape itself comes to the page in full screen (Chromium's lock):
        # leaving full screen is not the key, and the wait goes on.
        wait_for(b, "!document.fullscreenElement", 5, "full screen left in the wait")
        c.that(s.still_running(), "leaving full screen ended the wait where Escape comes to the page")
        b.key("Escape")
        s.wait_ended("the start screen after Escape in the window's wait")
    else:
        s.wait_ended("the start screen after full screen was left in the wait")


def run_to_the_end(s):
    """One whole run, ended by Escape in the wait."""
    seeds = s.start()
    s.wait_rows(ROWS)
    s.check_page(seeds)
    s.wait_for_the_wait()
    s.b.key("Escape")
    s.wait_ended("the start screen after Escape in the wait")


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def network(engine, page, expected):
    """The file from a web server on the loopback: a whole run asks that
    server for the file alone, the browser for nothing else, and the page
    keeps no cookie or storage."""
    seen = []
    folder, name = os.path.split(os.path.abspath(page))

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def do_GET(self):
            seen.append(self.path)
            super().do_GET()

        def log_message(self, *a):
            pass

    server = _Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/%s" % (server.server_address[1], name)
    s = Session(engine, url, expected)
    try:
        print("%s %s, the file from %s" % (s.b.name, s.b.version, url))
        try:
            run_to_the_end(s)
        except Failed as e:
            s.check.that(False, str(e))
        kept = s.b.js("return [document.cookie, localStorage.length, sessionStorage.length]")
        s.check.that(kept == ["", 0, 0], "the page kept cookies or storage: %s" % kept)
        s.check.that(seen == ["/" + name], "the server was asked for %s, not the file alone" % seen)
        return s.verdict()
    finally:
        s.close()
        server.shutdown()


CASES = {"escape": escape, "leaving_full_screen": leaving_full_screen, "network": network}


def main():
    engine, case, page, tool = sys.argv[1:5]
    # A timeout's SIGTERM ends the browser too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("%s %s: ended by SIGTERM" % (engine, case)))
    expected = Expected(tool)
    if case == "network":
        faults = network(engine, page, expected)
    else:
        s = Session(engine, "file://" + os.path.abspath(page), expected)
        try:
            print("%s %s" % (s.b.name, s.b.version))
            try:
                CASES[case](s)
            except Failed as e:
                s.check.that(False, str(e))
            faults = s.verdict()
        finally:
            s.close()
    for f in faults:
        print("%s %s: %s" % (engine, case, f), file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
