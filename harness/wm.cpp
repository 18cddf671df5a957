// Openbox and the window queries, over the X server's own connection.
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

std::vector<bool> top_windows(const Xvfb &s, int w, int h)
{
    Display *dpy = s.display();
    ErrorTrap trap(dpy); // a window can go between the two requests
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::vector<bool> found;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
            a.width == w && a.height == h)
            found.push_back(a.override_redirect);
    }
    if (children)
        XFree(children);
    return found;
}

namespace
{

// A property of `w` as bytes (8-bit formats) or longs (32-bit formats).
template <typename T> std::vector<T> property(Display *dpy, Window w, const char *name, Atom type)
{
    Atom actual;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    std::vector<T> v;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1 << 16, False, type, &actual,
                           &format, &n, &after, &data) == Success &&
        data) {
        if (actual == type)
            v.assign(reinterpret_cast<T *>(data), reinterpret_cast<T *>(data) + n);
        XFree(data);
    }
    return v;
}

std::string title_of(Display *dpy, Window w)
{
    std::vector<char> t =
        property<char>(dpy, w, "_NET_WM_NAME", XInternAtom(dpy, "UTF8_STRING", False));
    if (t.empty())
        t = property<char>(dpy, w, "WM_NAME", XA_STRING);
    return std::string(t.begin(), t.end());
}

// The windows of that title at or below w, not looking inside a match.
void find_titled(Display *dpy, Window w, const std::string &title, std::vector<Window> &found)
{
    if (title_of(dpy, w) == title) {
        found.push_back(w);
        return;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n))
        for (unsigned i = 0; i < n; i++)
            find_titled(dpy, children[i], title, found);
    if (children)
        XFree(children);
}

WindowInfo info_of(Display *dpy, Window w)
{
    WindowInfo info;
    info.id = w;
    info.title = title_of(dpy, w);
    XWindowAttributes a;
    Window child;
    if (XGetWindowAttributes(dpy, w, &a)) {
        info.w = a.width;
        info.h = a.height;
        info.viewable = a.map_state == IsViewable;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &info.x, &info.y, &child);
    }
    XSizeHints hints;
    long given = 0;
    if (XGetWMNormalHints(dpy, w, &hints, &given) && (hints.flags & PMinSize) &&
        (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
        hints.min_height == hints.max_height) {
        info.fixed_w = hints.min_width;
        info.fixed_h = hints.min_height;
    }
    info.frame = property<long>(dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    XClassHint hint;
    if (XGetClassHint(dpy, w, &hint)) {
        info.class_name = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return info;
}

} // namespace

WindowInfo find_window(const Xvfb &s, const std::string &title)
{
    std::vector<WindowInfo> all = find_windows(s, title);
    return all.empty() ? WindowInfo{} : all.front();
}

std::vector<WindowInfo> find_windows(const Xvfb &s, const std::string &title)
{
    return find_windows(s.display(), title);
}

std::vector<WindowInfo> find_windows(Display *dpy, const std::string &title)
{
    // Other clients make and destroy windows while the tree is walked.
    ErrorTrap trap(dpy);
    std::vector<Window> found;
    find_titled(dpy, DefaultRootWindow(dpy), title, found);
    std::vector<WindowInfo> infos;
    for (Window w : found)
        infos.push_back(info_of(dpy, w));
    return infos;
}

Icon icon(const Xvfb &s, unsigned long window)
{
    Display *dpy = s.display();
    Icon icon;
    XWMHints *hints = XGetWMHints(dpy, window);
    if (!hints)
        return icon;
    Pixmap pix = hints->flags & IconPixmapHint ? hints->icon_pixmap : 0;
    Pixmap mask = hints->flags & IconMaskHint ? hints->icon_mask : 0;
    XFree(hints);
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    if (!pix || !XGetGeometry(dpy, pix, &root, &x, &y, &w, &h, &border, &depth))
        return icon;
    XImage *img = XGetImage(dpy, pix, 0, 0, w, h, AllPlanes, ZPixmap);
    XImage *bits = mask ? XGetImage(dpy, mask, 0, 0, w, h, 1, XYPixmap) : nullptr;
    if (!img)
        return icon;
    icon.w = w;
    icon.h = h;
    for (unsigned j = 0; j < h; j++)
        for (unsigned i = 0; i < w; i++) {
            bool shown = !bits || XGetPixel(bits, i, j);
            icon.px.push_back(shown ? static_cast<long>(XGetPixel(img, i, j) & 0xffffff) : -1);
        }
    XDestroyImage(img);
    if (bits)
        XDestroyImage(bits);
    return icon;
}

namespace
{

// A window manager's client message about `window`, sent to the root
// window as pagers and taskbars send it.
void ask_window_manager(const Xvfb &s, unsigned long window, const char *type, long l0, long l1)
{
    Display *dpy = s.display();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(dpy, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
}

// The source indication of both messages: a direct user action.
constexpr long from_user = 2;

} // namespace

void close_window(const Xvfb &s, unsigned long window)
{
    ask_window_manager(s, window, "_NET_CLOSE_WINDOW", CurrentTime, from_user);
}

void activate(const Xvfb &s, unsigned long window)
{
    ask_window_manager(s, window, "_NET_ACTIVE_WINDOW", from_user, CurrentTime);
}

unsigned long focused_window(const Xvfb &s)
{
    Window w = 0;
    int revert;
    XGetInputFocus(s.display(), &w, &revert);
    return w;
}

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

Openbox::Openbox(const Xvfb &x) : Openbox(x.name()) {}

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
