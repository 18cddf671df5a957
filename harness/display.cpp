// The connection to an X display, what a user does there, and the start of
// a private server.
#include "display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "child.h"
#include "layout.h"
#include "xerrors.h"

// Acts on an X display as a user would and reads back what it shows, over the Xlib connection that
// an XDisplay holds. Input is faked through the XTest extension and followed by sync, which waits
// for the server and throws if the connection was noted as lost. The free functions find windows
// by walking the tree down from the root, read their properties and pixels, and send client
// messages to the window manager or the window. XServer starts a server process, learns its
// display number through a pipe and connects to it; its connection is closed before the process is
// ended.
std::string text(const Size &s)
{
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}

XDisplay::XDisplay(const std::string &name)
{
    if (!connect(name))
        throw std::runtime_error("cannot open " + name);
}

XDisplay::~XDisplay()
{
    disconnect();
}

namespace
{

// Xlib's defaults end the whole process when a connection breaks. Instead
// the break is told (for the whole process, as Xlib has one such handler)
// and noted on the connection, whose requests since do nothing; a
// connection opened elsewhere still ends the process.
int tell_broken(Display *dpy)
{
    std::fprintf(stderr, "X connection to %s broken\n", DisplayString(dpy));
    return 0;
}

// `connection` is the lost_ flag that connect registered. Only the flag is set here; check turns
// it into an exception once Xlib has returned.
void note_lost(Display *, void *connection)
{
    *static_cast<bool *>(connection) = true;
}

} // namespace

bool XDisplay::connect(const std::string &name)
{
    // An earlier connection is closed first, so connect may be called again on the same object.
    disconnect();
    name_ = name;
    lost_ = false;
    dpy_ = XOpenDisplay(name.c_str());
    if (dpy_) {
        XSetIOErrorHandler(tell_broken);
        // Xlib keeps the address of lost_, so this object must stay where it is while the
        // connection is open.
        XSetIOErrorExitHandler(dpy_, note_lost, &lost_);
    }
    return dpy_ != nullptr;
}

void XDisplay::disconnect()
{
    if (dpy_)
        XCloseDisplay(dpy_);
    dpy_ = nullptr;
}

void XDisplay::check() const
{
    if (lost_)
        throw std::runtime_error("the connection to X display " + name_ + " broke");
}

void XDisplay::sync() const
{
    // XSync sends what Xlib has buffered and waits for the server, so a break shows here and the
    // check after it can report it.
    XSync(dpy_, False);
    check();
}

namespace
{

std::string hex(unsigned long v)
{
    char s[24];
    std::snprintf(s, sizeof s, "0x%lx", v);
    return s;
}

// The root window's size now (Xlib's own figure is that of the time the
// connection opened; a real server's mode can have changed since).
void screen_size(Display *d, int &w, int &h)
{
    Window root;
    int x, y;
    // Set to 0 beforehand, so that a failed request gives a size of 0x0 and not stray values.
    unsigned uw = 0, uh = 0, border, depth;
    XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &uw, &uh, &border, &depth);
    w = static_cast<int>(uw);
    h = static_cast<int>(uh);
}

} // namespace

Size XDisplay::size() const
{
    Size s;
    screen_size(dpy_, s.w, s.h);
    return s;
}

Frame XDisplay::grab() const
{
    Size s = size();
    return grab(0, 0, s.w, s.h);
}

// With `window` 0 the rectangle is in root coordinates, otherwise in the window's own. Each pixel
// of the result is layout::black, layout::white or -1 for any other colour, row by row.
Frame XDisplay::grab(int x, int y, int w, int h, unsigned long window) const
{
    check();
    Window from = window ? window : DefaultRootWindow(dpy_);
    XImage *img = nullptr;
    {
        // The window can vanish between these requests, and Xlib's default handler ends the
        // process on an X error. The trap covers the requests up to and including XGetImage.
        ErrorTrap trap(dpy_);
        XWindowAttributes a;
        if (window) {
            // The server reads a window's pixels where the window stands at
            // the moment of the request, but only while all of the
            // rectangle can be seen on the screen.
            int sx = 0, sy = 0, sw, sh;
            Window child;
            bool got = XGetWindowAttributes(dpy_, window, &a);
            // Comes before `got` is looked at, so that a broken connection is reported as such and
            // not as a window that is not viewable.
            check();
            if (!got || a.map_state != IsViewable)
                throw std::runtime_error("window " + hex(window) + " is not viewable");
            XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), x, y, &sx, &sy, &child);
            screen_size(dpy_, sw, sh);
            // Both bounds matter. With a 1024 wide screen and a 200 wide window at 900, x = 0 and
            // w = 200 fit the window, but sx + w is 1100, so this throws.
            if (x < 0 || y < 0 || x + w > a.width || y + h > a.height || sx < 0 || sy < 0 ||
                sx + w > sw || sy + h > sh)
                throw std::runtime_error("the rectangle is not all inside window " + hex(window) +
                                         " and on the screen");
        }
        img = XGetImage(dpy_, from, x, y, w, h, AllPlanes, ZPixmap);
    }
    // A break during XGetImage also gives a null image, so the connection is checked before the
    // image.
    check();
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
            // The mask keeps the 24 colour bits, as a deeper visual can have others set above
            // them. In a frame 10 wide, the pixel at i = 3, j = 2 goes to index 23.
            unsigned long v = XGetPixel(img, i, j) & 0xffffff;
            f.px[j * w + i] = v == 0 ? layout::black : v == 0xffffff ? layout::white : -1;
        }
    XDestroyImage(img);
    return f;
}

namespace
{

// Xlib's lookup of a key's code can ask the server for the keyboard map
// again, and crashes when the connection breaks then: a press looks its
// key up once, before it goes down, so that its release asks nothing.
KeyCode code_of(Display *dpy, const char *keysym)
{
    return XKeysymToKeycode(dpy, XStringToKeysym(keysym));
}

} // namespace

void XDisplay::key(const char *keysym, bool down) const
{
    check();
    XTestFakeKeyEvent(dpy_, code_of(dpy_, keysym), down, CurrentTime);
    sync();
}

void XDisplay::tap(const char *keysym) const
{
    check();
    KeyCode code = code_of(dpy_, keysym);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    // Press and release go out together with one sync after them, so the key is held for no set
    // time.
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    sync();
}

void XDisplay::press(const char *keysym, std::chrono::milliseconds held) const
{
    check();
    KeyCode code = code_of(dpy_, keysym);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    // Without this sync the press could wait in Xlib's buffer during the sleep and reach the
    // server together with the release, and the key would not be held for `held`.
    sync();
    std::this_thread::sleep_for(held);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    sync();
}

void XDisplay::press_with(const char *modifier, const char *keysym) const
{
    using namespace std::chrono_literals;
    check();
    // The modifier goes down first and comes up last, around a whole press of the other key. It is
    // synced before the pause, so the 50 ms pass with the modifier already down at the server.
    KeyCode code = code_of(dpy_, modifier);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    sync();
    std::this_thread::sleep_for(50ms);
    press(keysym);
    std::this_thread::sleep_for(50ms);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    sync();
}

void XDisplay::click(int x, int y, unsigned long window) const
{
    check();
    int sx = x, sy = y;
    Window child;
    // XTest moves the pointer in root coordinates, so a point given relative to a window is
    // translated first. With `window` 0, x and y are root coordinates already.
    if (window)
        XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), x, y, &sx, &sy, &child);
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), sx, sy, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    sync();
}

bool XDisplay::grab_keyboard() const
{
    check();
    // The server refuses the grab while another client holds the keyboard, and the status tells
    // this. On success the keys go to this connection until ungrab_keyboard.
    int r = XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime);
    sync();
    return r == GrabSuccess;
}

void XDisplay::ungrab_keyboard() const
{
    XUngrabKeyboard(dpy_, CurrentTime);
    sync();
}

// Tests by taking the grab and giving it back, so other clients get no keys for that moment. A
// grab this connection already holds also counts as free, and is released by the test.
bool XDisplay::keyboard_free() const
{
    bool free = grab_keyboard();
    ungrab_keyboard();
    return free;
}

bool XDisplay::pointer_free() const
{
    check();
    int r = XGrabPointer(dpy_, DefaultRootWindow(dpy_), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
    // Has no effect if the grab was refused, as a client can only release its own.
    XUngrabPointer(dpy_, CurrentTime);
    sync();
    return r == GrabSuccess;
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
    // The length limit counts 32-bit units, so up to 256 KiB are read. For 32-bit formats Xlib
    // hands out C longs, also where a long has 64 bits, hence T = long for those.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1 << 16, False, type, &actual,
                           &format, &n, &after, &data) == Success &&
        data) {
        // The call succeeds for a missing property or one of another type as well. Only this test
        // tells them apart, and the result then stays empty.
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
    // Older programs set only WM_NAME, so it serves when the UTF-8 title is missing or empty.
    if (t.empty())
        t = property<char>(dpy, w, "WM_NAME", XA_STRING);
    return std::string(t.begin(), t.end());
}

std::string instance_of(Display *dpy, Window w)
{
    XClassHint hint{};
    std::string s;
    if (XGetClassHint(dpy, w, &hint)) {
        s = hint.res_name ? hint.res_name : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return s;
}

// The windows at or below w for which `match` holds, not looking inside a
// match.
template <typename Match>
void find_below(Display *dpy, Window w, const Match &match, std::vector<Window> &found)
{
    if (match(w)) {
        found.push_back(w);
        return;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    // A window that has gone meanwhile makes XQueryTree fail; its branch is then passed over and
    // the walk goes on. The child list is Xlib's memory and is freed here at every level.
    if (XQueryTree(dpy, w, &root, &parent, &children, &n))
        for (unsigned i = 0; i < n; i++)
            find_below(dpy, children[i], match, found);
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
        // The window's own origin translated to the root gives its place on the screen, even if a
        // window manager has put it inside a frame.
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &info.x, &info.y, &child);
    }
    XSizeHints hints;
    long given = 0;
    // The size counts as fixed only if both limits are given and equal: 640x480 as minimum and
    // maximum sets fixed_w to 640 and fixed_h to 480. Otherwise both keep their defaults.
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
        info.instance = hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return info;
}

template <typename Match> std::vector<WindowInfo> windows_where(Display *dpy, const Match &match)
{
    // Other clients make and destroy windows while the tree is walked.
    ErrorTrap trap(dpy);
    std::vector<Window> found;
    find_below(dpy, DefaultRootWindow(dpy), match, found);
    std::vector<WindowInfo> infos;
    for (Window w : found)
        infos.push_back(info_of(dpy, w));
    return infos;
}

} // namespace

// The title must match exactly. Windows that are not shown are included, in the order of the tree
// walk.
std::vector<WindowInfo> find_windows(const XDisplay &d, const std::string &title)
{
    Display *dpy = d.display();
    return windows_where(dpy, [&](Window w) { return title_of(dpy, w) == title; });
}

WindowInfo find_window(const XDisplay &d, const std::string &title)
{
    std::vector<WindowInfo> all = find_windows(d, title);
    // Callers tell "not found" by the default WindowInfo, as nothing is thrown.
    return all.empty() ? WindowInfo{} : all.front();
}

std::vector<WindowInfo> shown_windows(const XDisplay &d, const std::string &title)
{
    std::vector<WindowInfo> shown;
    for (const WindowInfo &w : find_windows(d, title))
        if (w.viewable)
            shown.push_back(w);
    return shown;
}

WindowInfo shown_window_of_class(const XDisplay &d, const std::string &instance)
{
    Display *dpy = d.display();
    // The walk does not look inside a match, so a shown window below an unmapped one of the same
    // instance name is not found.
    for (const WindowInfo &w :
         windows_where(dpy, [&](Window w) { return instance_of(dpy, w) == instance; }))
        if (w.viewable)
            return w;
    return {};
}

unsigned long page_window(const XDisplay &d, const std::string &title, int w, int h)
{
    for (const WindowInfo &i : shown_windows(d, title))
        if (i.w == w && i.h == h)
            return i.id;
    return 0;
}

namespace
{

// UTF-8 text as Latin-1 bytes, the encoding of the server's "fixed" font.
std::string latin1(const std::string &utf8)
{
    std::string s;
    for (std::size_t i = 0; i < utf8.size(); i++) {
        unsigned char c = utf8[i];
        // 0xc3 leads the two-byte forms of U+00C0 to U+00FF. For é, 0xc3 0xa9, the low six bits
        // 0x29 joined with 0xc0 give 0xe9. Other bytes are copied as they are.
        if (c == 0xc3 && i + 1 < utf8.size())
            s += char((utf8[++i] & 0x3f) | 0xc0);
        else
            s += char(c);
    }
    return s;
}

} // namespace

// Has the server draw the text into a pixmap and looks for the same pixels in the window. Gives
// the top left corner of the first match, from the top row down and left to right in a row, or
// {-1, -1} if there is none or the window could not be read.
std::pair<int, int> find_fixed_font_text(const XDisplay &xd, unsigned long window,
                                         const std::string &utf8)
{
    Display *d = xd.display();
    std::string t = latin1(utf8);
    XFontStruct *f = XLoadQueryFont(d, "fixed");
    if (!f)
        throw std::runtime_error("the server has no font \"fixed\"");
    int tw = XTextWidth(f, t.c_str(), int(t.size())), th = f->ascent + f->descent;
    int screen = DefaultScreen(d);
    Pixmap p = XCreatePixmap(d, window, tw, th, DefaultDepth(d, screen));
    GC gc = XCreateGC(d, p, 0, nullptr);
    XSetFont(d, gc, f->fid);
    // White ground first, then black text: the ground is compared too, so only black text on white
    // is found.
    XSetForeground(d, gc, WhitePixel(d, screen));
    XFillRectangle(d, p, gc, 0, 0, tw, th);
    XSetForeground(d, gc, BlackPixel(d, screen));
    XDrawString(d, p, gc, 0, f->ascent, t.c_str(), int(t.size()));
    XImage *want = XGetImage(d, p, 0, 0, tw, th, AllPlanes, ZPixmap);
    XImage *got = nullptr;
    XWindowAttributes a{};
    {
        ErrorTrap trap(d); // the window may have gone
        if (XGetWindowAttributes(d, window, &a))
            got = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    }
    std::pair<int, int> at{-1, -1};
    // at.first ends both loops at the first match, and the bounds keep the text's rectangle inside
    // the window: with a height of 100 and th = 13, the last y tried is 87. Without both images
    // the loop does not start.
    for (int y = 0; got && want && at.first < 0 && y + th <= a.height; y++)
        for (int x = 0; at.first < 0 && x + tw <= a.width; x++) {
            bool same = true;
            for (int j = 0; j < th && same; j++)
                for (int i = 0; i < tw && same; i++)
                    same = (XGetPixel(got, x + i, y + j) & 0xffffff) ==
                           (XGetPixel(want, i, j) & 0xffffff);
            if (same)
                at = {x, y};
        }
    if (got)
        XDestroyImage(got);
    if (want)
        XDestroyImage(want);
    XFreeGC(d, gc);
    XFreePixmap(d, p);
    XFreeFont(d, f);
    return at;
}

unsigned long innermost_window(const XDisplay &d, int w, int h)
{
    Display *dpy = d.display();
    ErrorTrap trap(dpy); // its windows come and go meanwhile
    Window root = DefaultRootWindow(dpy);
    std::vector<Window> found;
    // The match takes only a shown window of the exact size that has no children. For any other it
    // says false, which makes find_below go on into the children.
    find_below(
        dpy, root,
        [&](Window win) {
            Window r, parent, *children = nullptr;
            unsigned n = 0;
            XWindowAttributes a;
            if (win == root || !XQueryTree(dpy, win, &r, &parent, &children, &n))
                return false;
            if (children)
                XFree(children);
            return n == 0 && XGetWindowAttributes(dpy, win, &a) && a.map_state == IsViewable &&
                   a.width == w && a.height == h;
        },
        found);
    return found.empty() ? 0 : found.front();
}

// One entry for each shown direct child of the root with this size, from the bottom of the stack
// up: true if it is override-redirect, which window managers leave alone.
std::vector<bool> top_windows(const XDisplay &d, int w, int h)
{
    Display *dpy = d.display();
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

Icon icon(const XDisplay &d, unsigned long window)
{
    Display *dpy = d.display();
    Icon icon;
    XWMHints *hints = XGetWMHints(dpy, window);
    if (!hints)
        return icon;
    // The flags say which hint fields were set; without its flag a field's value means nothing.
    Pixmap pix = hints->flags & IconPixmapHint ? hints->icon_pixmap : 0;
    Pixmap mask = hints->flags & IconMaskHint ? hints->icon_mask : 0;
    XFree(hints);
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    if (!pix || !XGetGeometry(dpy, pix, &root, &x, &y, &w, &h, &border, &depth))
        return icon;
    XImage *img = XGetImage(dpy, pix, 0, 0, w, h, AllPlanes, ZPixmap);
    // A mask is a bitmap of depth 1, so only plane 1 is asked for.
    XImage *bits = mask ? XGetImage(dpy, mask, 0, 0, w, h, 1, XYPixmap) : nullptr;
    if (!img)
        return icon;
    icon.w = w;
    icon.h = h;
    for (unsigned j = 0; j < h; j++)
        for (unsigned i = 0; i < w; i++) {
            // A pixel the mask leaves out becomes -1, which no 24-bit colour can equal. Without a
            // mask every pixel is shown.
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

// A client message about `window`, sent to `to` with the given mask.
void send_message(Display *dpy, Window to, long mask, unsigned long window, const char *type,
                  long l0, long l1)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(dpy, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    XSendEvent(dpy, to, False, mask, &e);
    // Sends the message out before returning, so that an X error it causes arrives while a
    // caller's trap would still be in place.
    XSync(dpy, False);
}

// A window manager's client message about `window`, sent to the root
// window as pagers and taskbars send it.
void ask_window_manager(Display *dpy, unsigned long window, const char *type, long l0, long l1)
{
    send_message(dpy, DefaultRootWindow(dpy), SubstructureRedirectMask | SubstructureNotifyMask,
                 window, type, l0, l1);
}

// The source indication of both messages: a direct user action.
constexpr long from_user = 2;

} // namespace

bool window_manager_runs(const XDisplay &d)
{
    Display *dpy = d.display();
    ErrorTrap trap(dpy); // the window named may be gone
    // The property can outlast a window manager that was killed, so having it is not enough: the
    // window it names must still exist.
    std::vector<long> check =
        property<long>(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    XWindowAttributes a;
    return !check.empty() && XGetWindowAttributes(dpy, static_cast<Window>(check[0]), &a);
}

void close_window(const XDisplay &d, unsigned long window)
{
    Display *dpy = d.display();
    if (window_manager_runs(d)) {
        ask_window_manager(dpy, window, "_NET_CLOSE_WINDOW", CurrentTime, from_user);
        return;
    }
    // With no window manager to pass the wish on, the program gets WM_DELETE_WINDOW directly. An
    // empty event mask makes the server deliver it to the client that created the window.
    send_message(dpy, window, NoEventMask, window, "WM_PROTOCOLS",
                 static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False)), CurrentTime);
}

void activate(const XDisplay &d, unsigned long window)
{
    // This message takes the source first and the time second, the reverse of _NET_CLOSE_WINDOW.
    ask_window_manager(d.display(), window, "_NET_ACTIVE_WINDOW", from_user, CurrentTime);
}

// The result need not be a window: X reports 0 for no focus and 1 (PointerRoot) when the focus
// follows the pointer.
unsigned long focused_window(const XDisplay &d)
{
    Window w = 0;
    int revert;
    XGetInputFocus(d.display(), &w, &revert);
    return w;
}

// The server cuts the connection of the client that made the window, so all of that client's
// windows go, not just this one.
void kill_client(const XDisplay &d, unsigned long window)
{
    ErrorTrap trap(d.display()); // the client may have gone meanwhile
    XKillClient(d.display(), window);
}

XServer::~XServer()
{
    finish();
}

// False means that no display number came. The pid is kept then, so that finish or the destructor
// still ends the child.
bool XServer::start(std::vector<std::string> argv, std::chrono::milliseconds timeout)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    // The option goes right after the program's name, so argv must not be empty. The server picks
    // a free display and writes its number and a newline to this descriptor.
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    pid_ = start_child(argv, nullptr, {}, [&] { close(fds[0]); });
    // Only the server holds the write end now, so if it dies early the read sees the end of the
    // pipe at once and does not wait for the timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // The timeout applies to each byte and starts anew after one arrives. Reading stops at the
    // newline, at the pipe's end or on an error.
    while (poll(&p, 1, static_cast<int>(timeout.count())) == 1 && read(fds[0], &c, 1) == 1 &&
           c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    if (!connect(":" + number)) {
        finish(std::chrono::milliseconds(0));
        throw std::runtime_error("cannot open :" + number);
    }
    return true;
}

void XServer::finish(std::chrono::milliseconds grace)
{
    // Must come first: a stopped server would neither answer the round trip in XCloseDisplay nor
    // act on SIGTERM.
    resume();
    disconnect();
    end_child(pid_, SIGTERM, grace);
    // end_child ignores a pid of 0 or less, so finish may run again, as it does from the
    // destructor.
    pid_ = -1;
}

void XServer::end()
{
    // Closed before the kill, so that the server's death is not told as a broken connection here.
    disconnect();
    // At once: the kernel closes every client's connection together.
    end_child(pid_, SIGKILL);
    pid_ = -1;
}

// A stopped server keeps its connections open but answers nothing, so a call here that needs a
// reply blocks until resume.
void XServer::stop()
{
    kill(pid_, SIGSTOP);
    stopped_ = true;
}

void XServer::resume()
{
    // Without the pid test, a pid_ of -1 would send the signal to every process this user may
    // signal.
    if (stopped_ && pid_ > 0)
        kill(pid_, SIGCONT);
    stopped_ = false;
}
