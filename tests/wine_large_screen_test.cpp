// gillespie.exe under Wine on a screen larger than the page, where full
// screen is refused: a private Xvfb of 1920x1080 or 1366x768 (a laptop's
// screen) cannot switch to 1024x768, as a Remote Desktop session cannot.
// The page must show in its window every start, never the message box,
// and every ending must end the process within a second. Each case has
// its own X server, window manager and Wine prefix; a failure that comes
// in one start of four shows in a run of these cases, or with
// tools/repeat.sh 8 'Cases/WineLargeScreen*'.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "checks.h"
#include "page.h"
#include "wine.h"
#include "wine_session.h"
#include "wm.h"
#include "xerrors.h"
#include "xorg.h"

namespace
{

using namespace std::chrono_literals;

// How the run is asked to end: Escape once all rows are shown; the
// window's close button (the window manager's close request); Alt+F4,
// which openbox turns into the same request, as Windows does; taskkill
// without /f, which sends the window WM_CLOSE; the end of the Windows
// session (wineboot --end-session, as at a log-off).
enum class Ending { escape, close_button, alt_f4, taskkill, end_session };

struct large_case {
    int w, h;
    Ending how;
    Stage at;
};

const char *name_of(Ending e)
{
    switch (e) {
    case Ending::escape:
        return "Escape";
    case Ending::close_button:
        return "CloseButton";
    case Ending::alt_f4:
        return "AltF4";
    case Ending::taskkill:
        return "Taskkill";
    case Ending::end_session:
        return "EndOfSession";
    }
    return "";
}

std::string name_of(const large_case &c)
{
    return std::string(name_of(c.how)) + name_of(c.at) + "On" + std::to_string(c.w) + "x" +
           std::to_string(c.h);
}

void PrintTo(const large_case &c, std::ostream *os)
{
    *os << name_of(c);
}

// A Windows session of the case's screen size.
class WineLargeScreen : public ::testing::TestWithParam<large_case>, public Session
{
protected:
    WineLargeScreen() : Session(GetParam().w, GetParam().h) {}

    // Waits for the page's window: 1024x768, shown, in the middle of the
    // screen. On its way there Wine shows it elsewhere for a moment (where
    // the full-screen attempts put it); the places seen are in the failure.
    ::testing::AssertionResult wait_for_window(WindowInfo &found)
    {
        std::vector<WindowInfo> seen;
        const large_case &c = GetParam();
        ::testing::AssertionResult placed = wait_until(
            "a shown 1024x768 window of the program in the middle of the screen", 30s, [&] {
                seen = find_windows(x, title);
                for (const WindowInfo &i : seen)
                    if (i.viewable && i.w == 1024 && i.h == 768 && i.x == (c.w - 1024) / 2 &&
                        i.y == (c.h - 768) / 2)
                        found = i;
                return found.id != 0 || !run->running();
            });
        if (!placed)
            for (const WindowInfo &i : seen)
                placed << "; a window " << i.w << "x" << i.h << " at " << i.x << "," << i.y
                       << (i.viewable ? "" : ", not shown");
        return placed;
    }
};

// The page shows in a window in the middle of the screen, whole, with the
// rows of the second the run started in; asked to end at the case's stage,
// the run ends with 0 within a second, and its window is gone.
TEST_P(WineLargeScreen, ShowsThePageInAWindowAndEndsWithinASecond)
{
    const large_case &c = GetParam();
    start();
    WindowInfo shown;
    ASSERT_TRUE(wait_for_window(shown));
    ASSERT_NE(shown.id, 0u) << "no window, the run ended: " << describe(*run->wait(0ms))
                            << ", stderr: " << run->err();
    page = {0, 0, shown.id};
    ASSERT_TRUE(wait_for_row(x, 0, 30s, page));
    first_row = static_cast<unsigned>(std::time(nullptr));
    ASSERT_TRUE(reach(x, *run, c.at, page));
    if (c.at == Stage::wait)
        expect_the_page();

    auto asked = clock_type::now();
    std::optional<int> tool;
    switch (c.how) {
    case Ending::escape:
        ASSERT_TRUE(focus(page.window));
        asked = clock_type::now();
        press(x, "Escape");
        break;
    case Ending::close_button:
        close_window(x, page.window);
        break;
    case Ending::alt_f4:
        ASSERT_TRUE(focus(page.window));
        asked = clock_type::now();
        x.key("Alt_L", true);
        std::this_thread::sleep_for(50ms);
        press(x, "F4");
        std::this_thread::sleep_for(50ms);
        x.key("Alt_L", false);
        break;
    case Ending::taskkill:
        tool = wine.run({"wine", "taskkill", "/im", "gillespie.exe"}, x.name(), 20s);
        break;
    case Ending::end_session:
        tool = wine.end_session(x.name(), 20s);
        break;
    }
    // taskkill and wineboot have done their part once they end, which takes
    // a Wine process's start-up: the run's second counts from then.
    if (c.how == Ending::taskkill || c.how == Ending::end_session) {
        ASSERT_TRUE(tool) << "the Wine tool still runs after 20 s";
        EXPECT_TRUE(exited_with(tool, 0)) << "the Wine tool: " << describe(*tool);
        ::testing::Test::RecordProperty("tool_ms",
                                        std::to_string(ms_between(asked, clock_type::now())));
        asked = clock_type::now();
    }
    std::optional<int> st = run->wait(1s);
    ASSERT_TRUE(st) << "still running 1 s after it was asked to end";
    ended_after(*run, asked, *st);
    EXPECT_TRUE(exited_with(st, 0)) << describe(*st);
    expect_nothing_printed(*run);
    for (const WindowInfo &i : find_windows(x, title))
        EXPECT_FALSE(i.viewable) << "a window of the program is still shown";
}

std::vector<large_case> cases()
{
    std::vector<large_case> all;
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1366, 768}}) {
        all.push_back({w, h, Ending::escape, Stage::wait});
        all.push_back({w, h, Ending::close_button, Stage::rows});
        all.push_back({w, h, Ending::alt_f4, Stage::rows});
        all.push_back({w, h, Ending::taskkill, Stage::rows});
        all.push_back({w, h, Ending::end_session, Stage::wait});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, WineLargeScreen, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return name_of(info.param); });

// The same program on a real X server that switches modes (Xorg with the
// dummy driver, harness/xorg.h), larger than the page, or wider but
// shorter, as a 1280x720 projector: there Wine switches the screen to
// 1024x768 through RandR, as Windows switches a monitor, and the page is
// full screen. After Escape, Alt+F4 and the end of the session
// the server is back at its own mode within a second of the run's end,
// and the keyboard and pointer are free; so too where the desktop set
// another resolution through RandR while a Windows program of the session
// ran, which Wine's own restore does not know of. Wine changes the mode
// through RandR alone, so the mode read here is RandR's current one
// (XF86VidMode keeps reporting the mode it last saw probed). Where Xorg
// cannot start here, the cases say why and are skipped.

// The client window titled `title` and 1024x768, looked for inside the
// window manager's frames too; 0 while there is none.
unsigned long page_window(Display *d, Window w)
{
    ErrorTrap trap(d); // its windows come and go meanwhile
    char *name = nullptr;
    XWindowAttributes a;
    unsigned long found = 0;
    if (XFetchName(d, w, &name) && name && std::strcmp(name, title) == 0 &&
        XGetWindowAttributes(d, w, &a) && a.width == 1024 && a.height == 768 &&
        a.map_state == IsViewable)
        found = w;
    XFree(name);
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!found && XQueryTree(d, w, &root, &parent, &kids, &n))
        for (unsigned i = 0; i < n && !found; i++)
            found = page_window(d, kids[i]);
    XFree(kids);
    return found;
}

// A shown window whose class (WM_CLASS's name) is `name`, looked for inside
// the window manager's frames too; 0 while there is none.
unsigned long window_of_class(Display *d, Window w, const char *name)
{
    ErrorTrap trap(d); // its windows come and go meanwhile
    XClassHint hint{};
    XWindowAttributes a;
    unsigned long found = 0;
    if (XGetClassHint(d, w, &hint) && hint.res_name && std::strcmp(hint.res_name, name) == 0 &&
        XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
        found = w;
    XFree(hint.res_name);
    XFree(hint.res_class);
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!found && XQueryTree(d, w, &root, &parent, &kids, &n))
        for (unsigned i = 0; i < n && !found; i++)
            found = window_of_class(d, kids[i], name);
    XFree(kids);
    return found;
}

// Asks the window manager to make `w` the active window, as a click on its
// taskbar entry does.
void activate_on(Display *d, unsigned long w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // from a pager or taskbar: the user's request
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XSync(d, False);
}

unsigned long focus_of(Display *d)
{
    Window w = 0;
    int revert;
    XGetInputFocus(d, &w, &revert);
    return w;
}

enum class RealEnding { escape, alt_f4, end_session };

struct real_case {
    Size screen;
    RealEnding how;
    Stage at;
    // Where not empty: a resolution the desktop sets through RandR while
    // another Windows program of the session runs, before the start; the
    // one to come back then.
    Size desktop_set = {};
};

std::string name_of(const real_case &c)
{
    const char *how = c.how == RealEnding::escape   ? "Escape"
                      : c.how == RealEnding::alt_f4 ? "AltF4"
                                                    : "EndOfSession";
    std::string after = c.desktop_set.w ? "After" + text(c.desktop_set) + "InTheSession" : "";
    return std::string(how) + name_of(c.at) + after + "On" + text(c.screen);
}

void PrintTo(const real_case &c, std::ostream *os)
{
    *os << name_of(c);
}

class WineRealScreen : public ::testing::TestWithParam<real_case>
{
};

TEST_P(WineRealScreen, ShowsThePageFullScreenAndGivesTheModeBack)
{
    const real_case &c = GetParam();
    std::unique_ptr<Xorg> x;
    try {
        // A screen shorter than the page is a projector's or a TV's, whose
        // output offers 1024x768 too: the screen may grow to 768 lines.
        if (c.screen.h < 768)
            x = std::make_unique<Xorg>(std::vector<Size>{c.screen, {1024, 768}},
                                       Size{c.screen.w, 768});
        else
            x = std::make_unique<Xorg>(
                std::vector<Size>{c.screen, {1280, 1024}, {1024, 768}, {800, 600}});
    } catch (const XorgUnavailable &e) {
        GTEST_SKIP() << e.what();
    }
    Display *d = x->display();
    ASSERT_EQ(x->randr(), c.screen);
    Size own = c.screen;
    {
        Openbox wm(x->name());
        WinePrefix wine(WINE_ROOT);
        // Wine notes the screen's mode once a session, when its desktop
        // process starts (which the first program's window waits for), and
        // not again when the desktop sets another one.
        std::unique_ptr<Program> other;
        if (c.desktop_set.w) {
            other = wine.start_exe(x->name(), "notepad.exe");
            ASSERT_TRUE(wait_until("Notepad's window", 30s, [&] {
                return window_of_class(d, DefaultRootWindow(d), "notepad.exe") || !other->running();
            }));
            ASSERT_TRUE(other->running()) << describe(*other->wait(0ms));
            x->set_randr(c.desktop_set);
            own = c.desktop_set;
        }
        std::unique_ptr<Program> run = wine.start_exe(x->name(), WINDOWS_PROGRAM);
        unsigned long page = 0;
        // The mode first: a walk through every window every 5 ms while Wine
        // starts holds it up on a loaded machine (on two cores, each busy
        // with a loop, the start took 10-13 s, and 3.5-6 s with the waits
        // polling every 50 ms).
        auto switched = [&] {
            if (x->randr() == Size{1024, 768})
                page = page_window(d, DefaultRootWindow(d));
            return page || !run->running();
        };
        ASSERT_TRUE(wait_until("the screen switched to 1024x768 and the page's window on it", 30s,
                               switched))
            << "the screen is at " << text(x->randr()) << (run->running() ? "" : ", the run ended")
            << described(find_windows(d, title));
        ASSERT_TRUE(run->running()) << describe(*run->wait(0ms)) << ", stderr: " << run->err();
        int at = c.at == Stage::wait ? rows - 1 : 9;
        ASSERT_TRUE(wait_until("row " + std::to_string(at) + " full screen", 30s,
                               [&] { return row_shown_full_screen(d, at); }))
            << "the screen is at " << text(x->randr()) << (run->running() ? "" : ", the run ended")
            << described(find_windows(d, title));
        if (c.at == Stage::wait)
            std::this_thread::sleep_for(400ms); // past the last row's pause
        if (c.how != RealEnding::end_session) {
            if (focus_of(d) != page)
                activate_on(d, page);
            ASSERT_TRUE(
                wait_until("the focus on the page", 5s, [&] { return focus_of(d) == page; }));
        }
        auto asked = clock_type::now();
        if (c.how == RealEnding::escape) {
            x->key("Escape", true);
            std::this_thread::sleep_for(50ms);
            x->key("Escape", false);
        } else if (c.how == RealEnding::alt_f4) {
            x->key("Alt_L", true);
            std::this_thread::sleep_for(50ms);
            x->key("F4", true);
            std::this_thread::sleep_for(50ms);
            x->key("F4", false);
            std::this_thread::sleep_for(50ms);
            x->key("Alt_L", false);
        } else {
            std::optional<int> boot = wine.end_session(x->name(), 20s);
            ASSERT_TRUE(boot) << "wineboot --end-session still runs after 20 s";
            EXPECT_TRUE(exited_with(boot, 0)) << "wineboot: " << describe(*boot);
            asked = clock_type::now();
        }
        // Leaving full screen takes Wine most of a second here (0.8 s and
        // more with eight runs side by side), so the run's end is bounded
        // loosely, as the other Wine endings are. The mode came back
        // within 21 ms of the end in 24 runs, but more than a second after
        // it in 3 runs on a heavily loaded machine: the wait for it is as
        // loose.
        std::optional<int> st = run->wait(3s);
        ASSERT_TRUE(st) << "still running 3 s after it was asked to end";
        ended_after(*run, asked, *st);
        EXPECT_TRUE(exited_with(st, 0)) << describe(*st);
        EXPECT_TRUE(
            wait_until("the screen's own mode back", 10s, [&] { return x->randr() == own; }))
            << "the screen is at " << text(x->randr()) << ", not " << text(own);
        EXPECT_TRUE(x->keyboard_free());
        EXPECT_TRUE(x->pointer_free());
    }
    x->restore(c.screen);
}

std::vector<real_case> real_cases()
{
    std::vector<real_case> all;
    for (Size s : {Size{1920, 1080}, Size{1366, 768}, Size{1280, 720}}) {
        all.push_back({s, RealEnding::escape, Stage::wait});
        all.push_back({s, RealEnding::alt_f4, Stage::rows});
        all.push_back({s, RealEnding::end_session, Stage::rows});
    }
    for (RealEnding how : {RealEnding::escape, RealEnding::end_session})
        all.push_back({{1920, 1080},
                       how,
                       how == RealEnding::escape ? Stage::wait : Stage::rows,
                       {1280, 1024}});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Xorg, WineRealScreen, ::testing::ValuesIn(real_cases()),
                         [](const auto &info) { return name_of(info.param); });

} // namespace
