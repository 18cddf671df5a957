"""The three browser engines Debian has, driven as a test drives them:
Chromium through chromedriver and WebKit through WebKitWebDriver (both
W3C WebDriver, through Selenium), Firefox ESR through its own WebDriver
BiDi (Debian has no geckodriver). Each runs with a new profile on an X
server of its own, opens a page, runs script in it, clicks, takes keys from
the X server's keyboard (XTest), as a user's keys come, and tells every
request the page made, from the browser's own network log.

Keys go through XTest rather than WebDriver's key actions: Chromium takes
those straight to the page, past its own handling of Escape in full
screen, which a user's key meets."""

import asyncio
import ctypes
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

ENGINES = ("chromium", "firefox", "webkit")

# The keys the tests press, by name, and their X keysyms.
KEYSYMS = {"Escape": 0xFF1B, "Enter": 0xFF0D, "space": 0x20, "a": 0x61, "q": 0x71}

# The X server's screen, and each browser's window on it.
SCREEN = (1024, 768)


def _own_child():
    """For Popen's preexec_fn: the child ends with the test, however the
    test ends (a timeout's SIGKILL too)."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait_for_port(port, proc, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return
        except OSError:
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError("%s did not listen on port %d" % (proc.args[0], port))
            time.sleep(0.1)


class _XImage(ctypes.Structure):
    """The start of Xlib's XImage, as far as the pixels."""

    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


class Xvfb:
    """A private X server: it picks its own display number, and -noreset
    keeps it up between clients. Keys come through XTest."""

    def __init__(self, size="%dx%dx24" % SCREEN):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,),
            preexec_fn=_own_child,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self.dpy = self.x11.XOpenDisplay(self.display.encode())
        if not self.dpy:
            self.close()
            raise RuntimeError("cannot open the display " + self.display)
        self.root = self.x11.XDefaultRootWindow(self.dpy)
        self._start_window_manager()
        # The pointer in the middle, over the browser's window.
        self.xtst.XTestFakeMotionEvent(self.dpy, 0, SCREEN[0] // 2, SCREEN[1] // 2, 0)
        self.x11.XSync(self.dpy, 0)

    def _start_window_manager(self):
        """Openbox, with a home of its own: full screen, focus and window
        sizes as on a desktop. Ready once it has named itself on the root
        window (_NET_SUPPORTING_WM_CHECK)."""
        self.home = tempfile.mkdtemp(prefix="openbox-home-")
        self.wm = subprocess.Popen(
            ["openbox", "--sm-disable"],
            env=dict(os.environ, DISPLAY=self.display, HOME=self.home),
            preexec_fn=_own_child,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        x = self.x11
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong] + [ctypes.c_void_p] * 5
        x.XFree.argtypes = [ctypes.c_void_p]
        atom = x.XInternAtom(self.dpy, b"_NET_SUPPORTING_WM_CHECK", 0)
        deadline = time.monotonic() + 20
        while True:
            kind, fmt, n, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            x.XGetWindowProperty(self.dpy, self.root, atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                 ctypes.byref(n), ctypes.byref(after), ctypes.byref(data))
            if data:
                x.XFree(data)
            if n.value:
                return
            if time.monotonic() > deadline or self.wm.poll() is not None:
                self.close()
                raise RuntimeError("openbox did not start on " + self.display)
            time.sleep(0.05)

    def click(self, x, y):
        """A left click at (x, y) on the screen, the pointer left there."""
        self.xtst.XTestFakeMotionEvent(self.dpy, 0, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.x11.XSync(self.dpy, 0)
        time.sleep(0.05)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x11.XSync(self.dpy, 0)

    def grab(self, x, y, w, h):
        """The screen's pixels in the rectangle, one byte each: 0 black,
        255 white, 128 any other colour."""
        img = self.x11.XGetImage(self.dpy, self.root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            raise RuntimeError("XGetImage failed")
        xi = img.contents
        out = bytearray(w * h)
        row = ctypes.string_at(xi.data, xi.bytes_per_line * h)
        for j in range(h):
            for i in range(w):
                o = j * xi.bytes_per_line + 4 * i
                v = row[o] | row[o + 1] << 8 | row[o + 2] << 16
                out[j * w + i] = 0 if v == 0 else 255 if v == 0xFFFFFF else 128
        self.x11.XDestroyImage(img)
        return bytes(out)

    def key(self, name):
        """A press and a release of the key, 50 ms apart, as a finger gives them."""
        code = self.x11.XKeysymToKeycode(self.dpy, KEYSYMS[name])
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.x11.XSync(self.dpy, 0)
        time.sleep(0.05)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x11.XSync(self.dpy, 0)

    def close(self):
        if getattr(self, "wm", None):
            self.wm.terminate()
            self.wm.wait()
            self.wm = None
            shutil.rmtree(self.home, ignore_errors=True)
        if getattr(self, "dpy", None):
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None
        self.proc.terminate()
        self.proc.wait()


class Browser:
    """What every engine offers the tests."""

    name = ""
    version = ""

    def open(self, url):
        raise NotImplementedError

    def js(self, body, *args):
        """Runs `body`, a function body that may return a JSON value, with
        its arguments as `arguments`; returns that value."""
        raise NotImplementedError

    def click(self, element_id):
        """A left click in the middle of the element, as a mouse gives it."""
        raise NotImplementedError

    def key(self, name):
        """One press and release of a key (a name in KEYSYMS) on the X
        server's keyboard."""
        self.xvfb.key(name)

    def requests(self):
        """Every URL the page asked for since it was opened."""
        raise NotImplementedError

    def own_requests(self):
        """What the browser itself asked the logging proxy for (its updates,
        its services), where it can be told from the page's requests."""
        return []

    def close(self):
        raise NotImplementedError


class _StartCrashed(Exception):
    pass


class _WebDriver(Browser):
    """An engine behind a W3C WebDriver server, through Selenium. No command
    waits for its answer longer than a minute."""

    def __init_subclass__(cls, **kw):
        super().__init_subclass__(**kw)
        from selenium.webdriver.remote.remote_connection import RemoteConnection

        RemoteConnection.set_timeout(60)

    def js(self, body, *args):
        return json.loads(
            self.driver.execute_script(
                "return JSON.stringify((function(){%s}).apply(null, arguments) ?? null);" % body, *args
            )
        )

    def click(self, element_id):
        from selenium.webdriver.common.by import By

        self.driver.find_element(By.ID, element_id).click()

    def open(self, url):
        self.driver.get(url)

    def close(self):
        try:
            self.driver.quit()
        finally:
            self._cleanup()

    def _cleanup(self):
        pass


class Chromium(_WebDriver):
    name = "chromium"

    def __init__(self):
        from selenium import webdriver

        self.xvfb = Xvfb()
        self.profile = tempfile.mkdtemp(prefix="chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for a in (
            "--ozone-platform=x11",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--window-position=0,0",
            "--window-size=%d,%d" % SCREEN,
            "--user-data-dir=" + self.profile,
        ):
            options.add_argument(a)
        # Its sandbox refuses to run as root; users are not root. Neither
        # that nor the automation shows a bar above the page, which would
        # take lines from full screen that a user's browser gives the page.
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
            options.add_argument("--test-type")
        options.add_experimental_option("excludeSwitches", ["enable-automation"])
        # Any request to another address goes to the logging proxy, never out.
        self.proxy = _LoggingProxy()
        options.add_argument("--proxy-server=http://127.0.0.1:%d" % self.proxy.port)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        port = _free_port()
        self.server = subprocess.Popen(
            ["chromedriver", "--port=%d" % port],
            env=dict(os.environ, DISPLAY=self.xvfb.display),
            preexec_fn=_own_child,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        try:
            _wait_for_port(port, self.server)
            self.driver = webdriver.Remote("http://127.0.0.1:%d" % port, options=options)
        except Exception:
            self._cleanup()
            raise
        self.version = self.driver.capabilities.get("browserVersion", "")
        self._log = []

    def open(self, url):
        self.driver.get_log("performance")  # the browser's own start
        self.url = url
        self.driver.get(url)

    def requests(self):
        # The log holds the browser's own pages too (its new-tab page, in the
        # same tab): only those of the opened page's document count.
        for entry in self.driver.get_log("performance"):
            m = json.loads(entry["message"])["message"]
            if m["method"] == "Network.requestWillBeSent":
                self._log.append(m["params"])
        ours = {p["loaderId"] for p in self._log if p.get("type") == "Document" and p["request"]["url"] == self.url}
        return [p["request"]["url"] for p in self._log if p["loaderId"] in ours]

    def own_requests(self):
        return self.proxy.log()

    def _cleanup(self):
        self.server.terminate()
        self.server.wait()
        self.proxy.close()
        self.xvfb.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class _LoggingProxy:
    """An HTTP proxy on the loopback that notes every request sent to it and
    refuses it: each engine's proxy, so that a request the page makes to
    any other address shows here and never leaves the machine."""

    def __init__(self):
        self.seen = []
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                c, _ = self.server.accept()
            except OSError:
                return
            with c:
                c.settimeout(2)
                try:
                    line = c.recv(4096).split(b"\r\n", 1)[0].decode(errors="replace")
                    self.seen.append(line)
                    c.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                except OSError:
                    pass

    def log(self):
        return ["proxy: " + line for line in self.seen]

    def close(self):
        self.server.close()


class WebKit(_WebDriver):
    """WebKitGTK's MiniBrowser, started here, and WebKitWebDriver pointed at
    it. WebKitWebDriver has no network log: the page's own record of what
    it loaded (the resource timing entries) and the logging proxy stand in.

    MiniBrowser can crash as the driver opens its session, before any page
    (docs/tests.md), and the driver would then wait for ever: such a start
    is told on standard output and made again, with a new X server, up to
    3 times."""

    name = "webkit"
    starts = 3

    def __init__(self):
        for attempt in range(1, self.starts + 1):
            try:
                self._start()
                return
            except _StartCrashed as e:
                print("webkit: start %d of %d: %s" % (attempt, self.starts, e), flush=True)
        raise RuntimeError("WebKit did not start in %d tries" % self.starts)

    def _start(self):
        from selenium import webdriver
        from selenium.webdriver.remote.remote_connection import RemoteConnection

        self.xvfb = Xvfb()
        self.proxy = _LoggingProxy()
        self.server = None
        binary = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.*/MiniBrowser"))[-1]
        inspector, port = _free_port(), _free_port()
        # A new, empty profile: WebKit keeps its caches and data under the
        # user's XDG folders, which browsers side by side would share.
        self.home = tempfile.mkdtemp(prefix="webkit-home-")
        xdg = {k: os.path.join(self.home, d) for k, d in (("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config"),
                                                         ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run"))}
        for d in xdg.values():
            os.mkdir(d, 0o700)
        env = dict(
            os.environ,
            HOME=self.home,
            DISPLAY=self.xvfb.display,
            NO_AT_BRIDGE="1",
            WEBKIT_INSPECTOR_SERVER="127.0.0.1:%d" % inspector,
            **xdg,
        )
        # The browser's and the driver's messages, told when the start fails.
        self.log = tempfile.NamedTemporaryFile(prefix="webkit-", suffix=".log")
        self.browser = subprocess.Popen(
            [binary, "--automation"], env=env, preexec_fn=_own_child, stdout=self.log, stderr=subprocess.STDOUT
        )
        options = webdriver.WebKitGTKOptions()
        options.binary_location = binary
        options.add_argument("--automation")
        options.set_capability(
            "proxy",
            {
                "proxyType": "manual",
                "httpProxy": "127.0.0.1:%d" % self.proxy.port,
                "sslProxy": "127.0.0.1:%d" % self.proxy.port,
                # A test's own server on the loopback is asked directly.
                "noProxy": ["127.0.0.1", "localhost"],
            },
        )
        try:
            _wait_for_port(inspector, self.browser)
            self.server = subprocess.Popen(
                ["WebKitWebDriver", "--port=%d" % port, "--target=127.0.0.1:%d" % inspector],
                env=env,
                preexec_fn=_own_child,
                stdout=self.log,
                stderr=subprocess.STDOUT,
            )
            _wait_for_port(port, self.server)
            # A session opens in well under a second; the driver is ended as
            # soon as the browser ends, so that the session's start fails then.
            opened = threading.Event()

            def watch():
                while not opened.wait(0.1):
                    if self.browser.poll() is not None:
                        self.server.terminate()
                        return

            threading.Thread(target=watch, daemon=True).start()
            RemoteConnection.set_timeout(20)
            try:
                self.driver = webdriver.Remote("http://127.0.0.1:%d" % port, options=options)
            finally:
                opened.set()
            RemoteConnection.set_timeout(60)
        except Exception as e:
            RemoteConnection.set_timeout(60)
            with open(self.log.name, errors="replace") as f:
                said = f.read()[-3000:]
            ended = self.browser.poll()
            self._cleanup()
            if ended == -signal.SIGSEGV:
                raise _StartCrashed("MiniBrowser ended with SIGSEGV as the session opened") from e
            raise RuntimeError(
                "WebKit did not start (%s; the browser %s); it said:\n%s"
                % (e, "running" if ended is None else "ended with %d" % ended, said)
            ) from e
        self.version = self.driver.capabilities.get("browserVersion", "")
        self.driver.set_window_rect(0, 0, *SCREEN)

    def requests(self):
        loaded = self.js(
            "return [location.href].concat(performance.getEntriesByType('resource').map(e => e.name));"
        )
        return loaded + self.proxy.log()

    def _cleanup(self):
        for p in (self.server, self.browser):
            if p:
                p.terminate()
                p.wait()
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)
        self.proxy.close()
        self.xvfb.close()


class Firefox(Browser):
    """Firefox ESR on its X server, through its WebDriver BiDi server on a
    port of its own. The BiDi session runs on an event loop in a thread of its own;
    the calls here wait for its answers."""

    name = "firefox"

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="firefox-")
        self.proxy = _LoggingProxy()
        # No first-run pages, updates or telemetry: the log holds the page's
        # requests. Any to another address goes to the logging proxy.
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for pref, value in (
                ("network.proxy.type", "1"),
                ("network.proxy.http", '"127.0.0.1"'),
                ("network.proxy.http_port", str(self.proxy.port)),
                ("network.proxy.ssl", '"127.0.0.1"'),
                ("network.proxy.ssl_port", str(self.proxy.port)),
                ("browser.shell.checkDefaultBrowser", "false"),
                ("browser.startup.homepage_override.mstone", '"ignore"'),
                ("browser.startup.page", "0"),
                ("datareporting.policy.dataSubmissionEnabled", "false"),
                ("toolkit.telemetry.reportingpolicy.firstRun", "false"),
                ("app.update.disabledForTesting", "true"),
                ("network.captive-portal-service.enabled", "false"),
                ("network.connectivity-service.enabled", "false"),
                ("browser.safebrowsing.update.enabled", "false"),
                ("full-screen-api.transition-duration.enter", '"0 0"'),
                ("full-screen-api.transition-duration.leave", '"0 0"'),
                ("full-screen-api.warning.timeout", "0"),
                ("focusmanager.testmode", "true"),
            ):
                f.write("user_pref(%r, %s);\n" % (pref, value))
        port = _free_port()
        self.xvfb = Xvfb()
        self.proc = subprocess.Popen(
            [
                "firefox-esr",
                "--no-remote",
                "--profile",
                self.profile,
                "--remote-debugging-port",
                str(port),
                "--width=1024",
                "--height=768",
                "about:blank",
            ],
            env=dict(os.environ, DISPLAY=self.xvfb.display, NO_AT_BRIDGE="1"),
            preexec_fn=_own_child,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()
        self._id = 0
        self._pending = {}
        self._seen = []
        self.events = []
        try:
            self._call(self._connect(port), 60)
            self.session = self.command(
                "session.new", {"capabilities": {"alwaysMatch": {"acceptInsecureCerts": False}}}
            )
            self.version = self.session["capabilities"].get("browserVersion", "")
            self.command("session.subscribe", {"events": ["network.beforeRequestSent"]})
            # The tab the browser started with never has the focus, and a
            # page without it may not go full screen: a new tab has it.
            first = self.command("browsingContext.getTree", {})["contexts"][0]["context"]
            self.context = self.command("browsingContext.create", {"type": "tab"})["context"]
            self.command("browsingContext.close", {"context": first})
        except Exception:
            self.close()
            raise

    def _call(self, coro, timeout):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(timeout)

    async def _connect(self, port):
        import websockets

        deadline = time.monotonic() + 50
        while True:
            try:
                self.ws = await websockets.connect("ws://127.0.0.1:%d/session" % port, max_size=None)
                break
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("Firefox's BiDi server did not come up")
                await asyncio.sleep(0.2)
        self.loop.create_task(self._read())

    async def _read(self):
        async for text in self.ws:
            m = json.loads(text)
            if "id" in m and m["id"] in self._pending:
                self._pending.pop(m["id"]).set_result(m)
            elif m.get("method") == "network.beforeRequestSent":
                self._seen.append(m["params"]["request"]["url"])
            elif "method" in m:
                self.events.append(m)

    async def _send(self, method, params):
        self._id += 1
        f = self.loop.create_future()
        self._pending[self._id] = f
        await self.ws.send(json.dumps({"id": self._id, "method": method, "params": params}))
        return await f

    def command(self, method, params, timeout=60):
        m = self._call(self._send(method, params), timeout)
        if m.get("type") == "error" or "error" in m:
            raise RuntimeError("%s: %s: %s" % (method, m.get("error"), m.get("message")))
        return m["result"]

    def open(self, url):
        self.command("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def js(self, body, *args):
        r = self.command(
            "script.callFunction",
            {
                "functionDeclaration": "function(...a){return JSON.stringify((function(){%s}).apply(null, a) ?? null);}"
                % body,
                "arguments": [self._value(a) for a in args],
                "target": {"context": self.context},
                "awaitPromise": True,
                "userActivation": False,
            },
        )
        if r["type"] == "exception":
            raise RuntimeError("script: " + r["exceptionDetails"]["text"])
        return json.loads(r["result"]["value"])

    @staticmethod
    def _value(a):
        if isinstance(a, bool):
            return {"type": "boolean", "value": a}
        if isinstance(a, (int, float)):
            return {"type": "number", "value": a}
        return {"type": "string", "value": str(a)}

    def click(self, element_id):
        r = self.command(
            "script.evaluate",
            {
                "expression": "document.getElementById(%s)" % json.dumps(element_id),
                "target": {"context": self.context},
                "awaitPromise": False,
                "resultOwnership": "root",
            },
        )
        ref = {"sharedId": r["result"]["sharedId"]}
        self._actions(
            {
                "type": "pointer",
                "id": "mouse",
                "parameters": {"pointerType": "mouse"},
                "actions": [
                    {"type": "pointerMove", "x": 0, "y": 0, "origin": {"type": "element", "element": ref}},
                    {"type": "pointerDown", "button": 0},
                    {"type": "pointerUp", "button": 0},
                ],
            }
        )

    def _actions(self, source):
        self.command("input.performActions", {"context": self.context, "actions": [source]})

    def requests(self):
        return list(self._seen)

    def own_requests(self):
        return self.proxy.log()

    def close(self):
        try:
            if getattr(self, "ws", None):
                try:
                    self.command("browser.close", {}, timeout=10)
                except Exception:
                    pass
                self._call(self.ws.close(), 10)
        finally:
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.proxy.close()
            self.xvfb.close()
            shutil.rmtree(self.profile, ignore_errors=True)


def start(name):
    """A new browser of the engine `name`, with a new empty profile."""
    return {"chromium": Chromium, "firefox": Firefox, "webkit": WebKit}[name]()
