// A screen shorter than the page, as a 1280x720 projector or TV gives the
// computer: on a real X server whose output also offers 1024x768 (Xorg with
// the dummy driver), the page full screen and pixel-exact, and the server
// back at 1280x720 after every ending with nothing left grabbed or locked;
// on one that offers no mode holding the page, and on Xvfb, which cannot
// switch, the failure in a small window, its German text read back from
// the window's pixels, closed as a user closes it, and status 1. And a
// start just as the server's last client leaves, on a server that
// regenerates then (no -noreset).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "child.h"
#include "program.h"
#include "wm.h"
#include "xorg.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

constexpr Size page{1024, 768};
constexpr Size projector{1280, 720};
constexpr unsigned seed = 1766066400;
// The refusal's line for a 1280x720 screen, as standard error and the
// window show it.
const std::string refusal =
    "Fehler: Der Bildschirm (1280x720) ist zu klein für die Seite (1024x768)";

template <class F> bool within(std::chrono::milliseconds ms, F done)
{
    auto end = std::chrono::steady_clock::now() + ms;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

// The root window's size now (Xlib's figure is that of when the
// connection opened).
Size screen_size(Display *d)
{
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &w, &h, &border, &depth);
    return {int(w), int(h)};
}

// A top-level window by its title (WM_NAME), among the root's children:
// there is no window manager here; `shown`: only a viewable one (the
// page's titled window stays unmapped in full screen). 0 while there is
// none.
unsigned long titled(Display *d, const char *want, bool shown = true)
{
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    unsigned long found = 0;
    XSync(d, False);
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n))
        return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        char *name = nullptr;
        XWindowAttributes a;
        if (XFetchName(d, kids[i], &name) && name && std::strcmp(name, want) == 0 &&
            (!shown || (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)))
            found = kids[i];
        XFree(name);
    }
    XFree(kids);
    return found;
}

// The whole screen as the page's palette colours.
Frame screen_frame(Display *d, Size s)
{
    XImage *img = XGetImage(d, DefaultRootWindow(d), 0, 0, s.w, s.h, AllPlanes, ZPixmap);
    if (!img)
        throw std::runtime_error("XGetImage failed");
    Frame f;
    f.w = s.w;
    f.h = s.h;
    f.px.resize(s.w * s.h);
    for (int j = 0; j < s.h; j++)
        for (int i = 0; i < s.w; i++) {
            unsigned long v = XGetPixel(img, i, j) & 0xffffff;
            f.px[j * s.w + i] = v == 0 ? 0 : v == 0xffffff ? 15 : -1;
        }
    XDestroyImage(img);
    return f;
}

// UTF-8 text as Latin-1 bytes, the encoding of the server's "fixed" font.
std::string latin1(const std::string &utf8)
{
    std::string s;
    for (std::size_t i = 0; i < utf8.size(); i++) {
        unsigned char c = utf8[i];
        if (c == 0xc3 && i + 1 < utf8.size())
            s += char((utf8[++i] & 0x3f) | 0xc0);
        else
            s += char(c);
    }
    return s;
}

// Where `text`, drawn black on white in the server's own "fixed" font,
// stands in the window's pixels: its top-left corner, or (-1, -1). An
// ASCII stand-in for an umlaut ("fur" for "für") has other pixels.
std::pair<int, int> find_text(Display *d, unsigned long window, const std::string &utf8)
{
    std::string t = latin1(utf8);
    XFontStruct *f = XLoadQueryFont(d, "fixed");
    if (!f)
        throw std::runtime_error("the server has no font \"fixed\"");
    int tw = XTextWidth(f, t.c_str(), int(t.size())), th = f->ascent + f->descent;
    int screen = DefaultScreen(d);
    Pixmap p = XCreatePixmap(d, window, tw, th, DefaultDepth(d, screen));
    GC gc = XCreateGC(d, p, 0, nullptr);
    XSetFont(d, gc, f->fid);
    XSetForeground(d, gc, WhitePixel(d, screen));
    XFillRectangle(d, p, gc, 0, 0, tw, th);
    XSetForeground(d, gc, BlackPixel(d, screen));
    XDrawString(d, p, gc, 0, f->ascent, t.c_str(), int(t.size()));
    XImage *want = XGetImage(d, p, 0, 0, tw, th, AllPlanes, ZPixmap);
    XWindowAttributes a;
    XGetWindowAttributes(d, window, &a);
    XImage *got = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    std::pair<int, int> at{-1, -1};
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

// The failure's window: shown, titled as the program, with the refusal's
// line and its button drawn. Its id, or 0.
unsigned long wait_for_failure_window(Display *d, Program &run)
{
    unsigned long w = 0;
    within(10s, [&] {
        w = titled(d, title);
        return (w && find_text(d, w, refusal).first >= 0 && find_text(d, w, "OK").first >= 0) ||
               !run.running();
    });
    return w && find_text(d, w, refusal).first >= 0 ? w : 0;
}

// How the user closes the failure's window.
enum class Closer { enter, keypad_enter, escape, click, close_button };

struct CloseCase {
    const char *name;
    Closer how;
};

void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

void close_as_user(const Xvfb &x, unsigned long w, Closer how)
{
    Display *d = x.display();
    switch (how) {
    case Closer::enter:
        x.tap("Return");
        break;
    case Closer::keypad_enter:
        x.tap("KP_Enter");
        break;
    case Closer::escape:
        x.tap("Escape");
        break;
    case Closer::click: {
        auto [bx, by] = find_text(d, w, "OK");
        int sx = 0, sy = 0;
        Window child;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), bx + 4, by + 4, &sx, &sy, &child);
        XTestFakeMotionEvent(d, DefaultScreen(d), sx, sy, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
        break;
    }
    case Closer::close_button:
        close_window(x, w);
        break;
    }
}

class OnXvfb : public ::testing::TestWithParam<CloseCase>
{
};

// Xvfb at 1280x720 cannot switch: the refusal's window, which waits for
// the user and goes as the user closes it; status 1 and the same line on
// standard error.
TEST_P(OnXvfb, RefusalWindowClosesAndStatusIsOne)
{
    Xvfb x(projector.w, projector.h);
    std::optional<Openbox> wm;
    if (GetParam().how == Closer::close_button)
        wm.emplace(x);
    Program run(PROGRAM, {"DISPLAY=" + x.name()});
    unsigned long w = 0;
    if (wm) {
        ASSERT_TRUE(within(10s, [&] { return find_window(x, title).id != 0 || !run.running(); }));
        w = find_window(x, title).id;
        ASSERT_TRUE(within(10s, [&] { return find_text(x.display(), w, refusal).first >= 0; }))
            << "the window does not show the line " << refusal;
    } else {
        w = wait_for_failure_window(x.display(), run);
    }
    ASSERT_NE(w, 0u) << "no window titled " << title << " shows the line " << refusal
                     << "; stderr: " << run.err();
    // It waits for the user.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run.running()) << "ended before the window was closed";
    EXPECT_EQ(run.err(), refusal + "\n");
    close_as_user(x, w, GetParam().how);
    std::optional<int> st = run.wait(5s);
    ASSERT_TRUE(st) << "still running 5 s after the window was closed";
    EXPECT_TRUE(exited_with(st, 1)) << describe(*st);
    EXPECT_EQ(run.err(), refusal + "\n");
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(titled(x.display(), title), 0u) << "the window is still there";
}

INSTANTIATE_TEST_SUITE_P(Closers, OnXvfb,
                         ::testing::Values(CloseCase{"Enter", Closer::enter},
                                           CloseCase{"KeypadEnter", Closer::keypad_enter},
                                           CloseCase{"Escape", Closer::escape},
                                           CloseCase{"ClickOnOK", Closer::click},
                                           CloseCase{"CloseButton", Closer::close_button}),
                         [](const auto &info) { return std::string(info.param.name); });

// A real server at 1280x720: with 1024x768 offered (the screen may grow to
// 1280x768), and without any mode that holds the page.
void start_projector(std::optional<Xorg> &x, bool offers_page, std::string &skip)
{
    try {
        if (offers_page)
            x.emplace(std::vector<Size>{projector, page}, Size{1280, 768});
        else
            x.emplace(std::vector<Size>{projector});
    } catch (const XorgUnavailable &e) {
        skip = e.what();
    }
}

TEST(NoModeHoldsThePage, RefusalWindowClosedByEnter)
{
    std::string skip;
    std::optional<Xorg> x;
    start_projector(x, false, skip);
    if (!x)
        GTEST_SKIP() << "no real X server here: " << skip;
    ASSERT_EQ(text(x->randr()), text(projector));
    Program run(PROGRAM, {"DISPLAY=" + x->name()});
    unsigned long w = wait_for_failure_window(x->display(), run);
    ASSERT_NE(w, 0u) << "no window titled " << title << " shows the line " << refusal
                     << "; stderr: " << run.err();
    EXPECT_EQ(text(x->randr()), text(projector)) << "the screen was switched";
    EXPECT_EQ(text(screen_size(x->display())), text(projector));
    x->tap("Return");
    std::optional<int> st = run.wait(5s);
    ASSERT_TRUE(st) << "still running 5 s after Enter";
    EXPECT_TRUE(exited_with(st, 1)) << describe(*st);
    EXPECT_EQ(run.err(), refusal + "\n");
    EXPECT_TRUE(x->keyboard_free());
    EXPECT_TRUE(x->pointer_free());
}

// How a run on the switched screen ends, and what docs/endings.md says of
// its status.
enum class How { escape, signal, close, xkill };
enum class Exit { zero, one, by_signal };

struct EndCase {
    const char *name;
    How how;
    int sig;
    Exit status;
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class SwitchedScreen : public ::testing::TestWithParam<EndCase>
{
};

// The output switched to 1024x768 before the library's full screen, the
// page fills it pixel for pixel; after the ending the server is back at
// 1280x720 (RandR, XF86VidMode and the screen's size), the zoom keys'
// lock off, the keyboard and pointer free.
TEST_P(SwitchedScreen, PageFullScreenAndTheModeComesBack)
{
    const EndCase &c = GetParam();
    std::string skip;
    std::optional<Xorg> x;
    start_projector(x, true, skip);
    if (!x)
        GTEST_SKIP() << "no real X server here: " << skip;
    Display *d = x->display();
    ASSERT_EQ(text(x->randr()), text(projector));
    // The zoom keys show the mode-switch lock only where they switch at
    // all: the dummy's 1280x720 screen, 720 lines tall, may have no mode
    // they switch to.
    bool zoom = x->zoom_works();
    RecordProperty("zoom_keys_switch_here", zoom ? "yes" : "no");
    Program run(PROGRAM, {"DISPLAY=" + x->name(), std::string("LD_PRELOAD=") + SHIM,
                          "FIXED_TIME=" + std::to_string(seed)});
    ASSERT_TRUE(within(
        20s, [&] { return x->randr() == page && screen_size(d) == page && x->vidmode() == page; }))
        << "not switched to 1024x768: RandR " << text(x->randr()) << ", screen "
        << text(screen_size(d)) << "; stderr: " << run.err();
    ASSERT_TRUE(within(20s, [&] { return row_shown_full_screen(d, rows - 1); }))
        << "the last row never showed full screen";
    expect_page(screen_frame(d, page), seed);
    EXPECT_FALSE(x->keyboard_free()) << "the page's full screen does not hold the keyboard";

    switch (c.how) {
    case How::escape:
        within(5s, [&] {
            x->tap("Escape");
            std::this_thread::sleep_for(50ms);
            return !run.running();
        });
        break;
    case How::signal:
        run.signal(c.sig);
        break;
    case How::close:
    case How::xkill: {
        unsigned long w = titled(d, title, false);
        ASSERT_NE(w, 0u) << "no window titled " << title;
        if (c.how == How::xkill) {
            x->kill_client(w);
            break;
        }
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XSync(d, False);
        break;
    }
    }
    std::optional<int> st = run.wait(3s);
    ASSERT_TRUE(st) << "the run did not end within 3 s";
    EXPECT_TRUE(within(1s,
                       [&] {
                           return x->randr() == projector && x->vidmode() == projector &&
                                  screen_size(d) == projector;
                       }))
        << "not back at 1280x720: RandR " << text(x->randr()) << ", XF86VidMode "
        << text(x->vidmode()) << ", screen " << text(screen_size(d));
    EXPECT_TRUE(x->keyboard_free()) << "the keyboard is still grabbed";
    EXPECT_TRUE(x->pointer_free()) << "the pointer is still grabbed";
    if (zoom) {
        EXPECT_TRUE(x->zoom_works()) << "the mode-switch lock is still on";
    }
    switch (c.status) {
    case Exit::zero:
        EXPECT_TRUE(exited_with(st, 0)) << describe(*st);
        EXPECT_EQ(run.err(), "");
        break;
    case Exit::one:
        EXPECT_TRUE(exited_with(st, 1)) << describe(*st);
        expect_one_error_line(run.err());
        break;
    case Exit::by_signal:
        EXPECT_TRUE(killed_by(st, c.sig)) << describe(*st);
        EXPECT_EQ(run.err(), "");
        break;
    }
    EXPECT_EQ(run.out(), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, SwitchedScreen,
                         ::testing::Values(EndCase{"Escape", How::escape, 0, Exit::zero},
                                           EndCase{"Term", How::signal, SIGTERM, Exit::by_signal},
                                           EndCase{"Int", How::signal, SIGINT, Exit::by_signal},
                                           EndCase{"Hup", How::signal, SIGHUP, Exit::by_signal},
                                           EndCase{"Quit", How::signal, SIGQUIT, Exit::by_signal},
                                           EndCase{"CloseRequest", How::close, 0, Exit::zero},
                                           EndCase{"ConnectionKilled", How::xkill, 0, Exit::one},
                                           EndCase{"Sigkill", How::signal, SIGKILL,
                                                   Exit::by_signal},
                                           EndCase{"Crash", How::signal, SIGSEGV, Exit::by_signal}),
                         [](const auto &info) { return std::string(info.param.name); });

// An Xvfb started without -noreset, which regenerates when its last client
// leaves and drops the connections that arrive meanwhile, as a session's
// server or a kiosk's may be started.
struct ResettingXvfb {
    pid_t pid = -1;
    std::string name;
    ResettingXvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid = start_child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           "1024x768x24", "-nolisten", "tcp"},
                          nullptr, {}, [&] { close(fds[0]); });
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        char ch;
        while (poll(&p, 1, 30000) == 1 && read(fds[0], &ch, 1) == 1 && ch != '\n')
            name += ch;
        close(fds[0]);
        if (name.empty())
            throw std::runtime_error("Xvfb did not start");
        name = ":" + name;
    }
    ~ResettingXvfb()
    {
        end_child(pid, SIGTERM, 5s);
    }
};

// A connection of this side's, once the server is through regenerating
// after the last start's end.
Display *open_when_ready(const std::string &name)
{
    Display *d = nullptr;
    within(5s, [&] { return (d = XOpenDisplay(name.c_str())) != nullptr; });
    return d;
}

class LastClientLeaves : public ::testing::TestWithParam<int>
{
};

// The server's last client leaves a given number of milliseconds after the
// program was started, around the moment it connects: the page shows all
// the same. Each offset is tried a few times, as the moment of the
// connection varies from start to start.
TEST_P(LastClientLeaves, AsTheProgramStarts)
{
    constexpr int starts = 4;
    ResettingXvfb x;
    for (int i = 0; i < starts; i++) {
        Display *last = open_when_ready(x.name);
        ASSERT_NE(last, nullptr);
        Program run(PROGRAM, {"DISPLAY=" + x.name});
        std::this_thread::sleep_until(run.started() + std::chrono::milliseconds(GetParam()));
        XCloseDisplay(last);
        // Asked only once the program has had its chance: a connection of
        // this side's would keep the server from regenerating.
        std::optional<int> st = run.wait(2s);
        ASSERT_FALSE(st) << "start " << i << ": " << describe(*st) << "; stderr: " << run.err();
        Display *d = open_when_ready(x.name);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(within(10s, [&] { return row_shown_full_screen(d, 0); }))
            << "start " << i << ": the page never showed";
        XCloseDisplay(d);
        run.signal(SIGKILL);
        run.wait(5s);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, LastClientLeaves, ::testing::Range(0, 31, 3),
                         [](const auto &info) { return std::to_string(info.param) + "ms"; });

} // namespace
