// The private X server: its start and end, its screen's pixels, and XTest
// input.
#include "xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "child.h"
#include "xerrors.h"

// Starts a private Xvfb, learns its display number from a pipe and drives its screen and keyboard
// over a single connection. The constructor either leaves that connection open or ends the child
// and throws. After that, grab() copies pixels out, while key(), tap() and the keyboard grab send
// requests in. stop() must be followed by resume() before any other request, and after end() the
// connection is null, so only destruction may follow.
Xvfb::Xvfb(int w, int h) : w_(w), h_(h)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    std::string fd = std::to_string(fds[1]);
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
    pid_ = start_child(
        {"Xvfb", "-displayfd", fd, "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"},
        nullptr, {}, [&] { close(fds[0]); });
    // While this copy of the write end stays open, the loop below cannot see end of file if the
    // server dies.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // Xvfb starts in well under a second; a machine loaded by many tests
    // side by side can take several.
    while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        // The destructor does not run when the constructor throws, so the child has to be ended
        // here.
        end_child(pid_, SIGKILL);
        throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number;
    dpy_ = XOpenDisplay(name_.c_str());
    if (!dpy_) {
        end_child(pid_, SIGKILL);
        throw std::runtime_error("cannot open " + name_);
    }
}

Xvfb::~Xvfb()
{
    // A stopped server could not answer the closing of the connection below, which would then
    // hang.
    resume();
    if (dpy_)
        XCloseDisplay(dpy_);
    end_child(pid_, SIGTERM);
}

void Xvfb::end()
{
    if (dpy_)
        XCloseDisplay(dpy_);
    dpy_ = nullptr;
    // At once: the kernel closes every client's connection together.
    kill(pid_, SIGKILL);
}

void Xvfb::stop()
{
    kill(pid_, SIGSTOP);
    stopped_ = true;
}

void Xvfb::resume()
{
    if (stopped_)
        kill(pid_, SIGCONT);
    stopped_ = false;
}

namespace
{

std::string hex(unsigned long v)
{
    char s[24];
    std::snprintf(s, sizeof s, "0x%lx", v);
    return s;
}

} // namespace

Frame Xvfb::grab(int x, int y, int w, int h, unsigned long window) const
{
    Window from = window ? window : DefaultRootWindow(dpy_);
    XImage *img = nullptr;
    {
        ErrorTrap trap(dpy_);
        XWindowAttributes a;
        if (window) {
            // The server reads a window's pixels where the window stands at
            // the moment of the request, but only while all of the
            // rectangle can be seen on the screen.
            int sx = 0, sy = 0;
            Window child;
            if (!XGetWindowAttributes(dpy_, window, &a) || a.map_state != IsViewable)
                throw std::runtime_error("window " + hex(window) + " is not viewable");
            XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), x, y, &sx, &sy, &child);
            // On a screen 1024 wide, a rectangle 30 wide that starts at screen column 1000 would
            // end at 1030 and throws, even if the window itself is large enough.
            if (x < 0 || y < 0 || x + w > a.width || y + h > a.height || sx < 0 || sy < 0 ||
                sx + w > w_ || sy + h > h_)
                throw std::runtime_error("the rectangle is not all inside window " + hex(window) +
                                         " and on the screen");
        }
        img = XGetImage(dpy_, from, x, y, w, h, AllPlanes, ZPixmap);
    }
    if (!img)
        throw std::runtime_error("XGetImage failed on " + hex(from));
    Frame f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.px.resize(w * h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            unsigned long v = XGetPixel(img, i, j) & 0xffffff;
            // The frame keeps only black (0) and white (15); -1 marks any other colour, so a
            // reader can tell unexpected pixels from both.
            f.px[j * w + i] = v == 0 ? 0 : v == 0xffffff ? 15 : -1;
        }
    XDestroyImage(img);
    return f;
}

void Xvfb::key(const char *keysym, bool down) const
{
    KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym));
    XTestFakeKeyEvent(dpy_, code, down, CurrentTime);
    XFlush(dpy_);
}

// Both events leave in one flush, with no delay asked for between them.
void Xvfb::tap(const char *keysym) const
{
    KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym));
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XFlush(dpy_);
}

bool Xvfb::grab_keyboard() const
{
    int r = XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime);
    // The grab's answer is already in `r` here; this handles whatever is still outstanding on the
    // connection before returning.
    XSync(dpy_, False);
    return r == GrabSuccess;
}

void Xvfb::ungrab_keyboard() const
{
    XUngrabKeyboard(dpy_, CurrentTime);
    XSync(dpy_, False);
}
