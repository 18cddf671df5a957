// Openbox, started and known to have finished starting.
#include "wm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "child.h"
#include "clock.h"
#include "xerrors.h"

namespace
{

// Whether a window manager answers, within `timeout`, a client that asks
// it for the frame extents of a window not yet mapped: an EWMH window
// manager does that from its event loop, so once it has, it has finished
// starting. Openbox 3.6 looks ahead through the events that come while it
// starts and keeps them in a queue of its own, which its event loop only
// looks at when the next event arrives; a request can wait there, so the
// request is sent again every 50 ms until the answer comes.
bool answers_requests(const std::string &display, std::chrono::milliseconds timeout)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    Window root = DefaultRootWindow(d);
    Window w = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = w;
    ask.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    ask.xclient.format = 32;
    bool answered = false;
    auto end = clock_type::now() + timeout;
    while (!answered && clock_type::now() < end) {
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
        XFlush(d);
        auto again = std::min(end, clock_type::now() + std::chrono::milliseconds(50));
        while (!answered && clock_type::now() < again) {
            while (!answered && XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                answered = e.type == PropertyNotify && e.xproperty.window == w &&
                           e.xproperty.atom == extents && e.xproperty.state == PropertyNewValue;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(again - clock_type::now());
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            if (!answered && left.count() > 0)
                poll(&p, 1, static_cast<int>(left.count()) + 1);
        }
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return answered;
}

} // namespace

Openbox::Openbox(const XDisplay &x) : Openbox(x.name()) {}

Openbox::Openbox(const std::string &name)
{
    // A home of its own, so that no user configuration takes part.
    char home[] = "/tmp/openbox-home-XXXXXX";
    if (!mkdtemp(home))
        throw std::runtime_error("mkdtemp");
    home_ = home;
    std::vector<std::string> env = {"DISPLAY=" + name, "HOME=" + home_};
    pid_ = start_child({"/usr/bin/openbox", "--sm-disable"}, &env);
    if (!answers_requests(name, std::chrono::seconds(10))) {
        end_child(pid_, SIGTERM);
        std::filesystem::remove_all(home_);
        throw std::runtime_error("openbox did not answer a _NET_REQUEST_FRAME_EXTENTS "
                                 "within 10 s of its start");
    }
}

Openbox::~Openbox()
{
    end_child(pid_, SIGTERM);
    std::filesystem::remove_all(home_);
}
