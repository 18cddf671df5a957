// gillespie.exe under Wine on a screen larger than the page, where full
// screen is refused: a private Xvfb of 1920x1080 or 1366x768 (a laptop's
// screen) cannot switch to 1024x768, as a Remote Desktop session cannot.
// The page must show in its window every start, never the message box,
// and every ending must end the process within a second (and as long
// again as the machine kept the session waiting for a core). Each case has
// its own X server, window manager and Wine prefix; a failure that comes
// in one start of four shows in a run of these cases, or with
// tools/repeat.sh 8 'Cases/WineLargeScreen*'.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "page.h"
#include "wine.h"
#include "wine_session.h"
#include "wm.h"
#include "xorg.h"

namespace
{

using namespace std::chrono_literals;

// How the run is asked to end, docs/endings.md's Windows rows: Escape once
// all rows are shown; the window's close button (the window manager's
// close request); Alt+F4, which openbox turns into the same request, as
// Windows does; taskkill without /f, which sends the window WM_CLOSE; the
// end of the Windows session (wineboot --end-session, as at a log-off).
struct large_case {
    int w, h;
    Ending how;
    Stage at;
};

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
                    if (i.viewable && i.w == layout::width && i.h == layout::height &&
                        i.x == (c.w - layout::width) / 2 && i.y == (c.h - layout::height) / 2)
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

// What the page's window shows, read from the window and from the screen
// at its place: how much of it is the page's white and which rows' labels
// can be read. For a case that saw no row, this tells a page missing from
// the screen, as the user would see it, from a window whose pixels are not
// what the screen shows.
std::string what_shows(const XDisplay &x, const WindowInfo &w)
{
    std::string s;
    for (bool screen : {false, true}) {
        s += screen ? "; the screen at its place: " : "; the window: ";
        try {
            Frame f = screen ? x.grab(w.x, w.y, layout::width, layout::height)
                             : x.grab(0, 0, layout::width, layout::height, w.id);
            long white = std::count(f.px.begin(), f.px.end(), layout::white);
            s += std::to_string(white * 100 / long(f.px.size())) + " % white, rows";
            int shown = 0;
            for (int i = 0; i < rows; i++)
                if (shows_label(f, f.x, f.y, i)) {
                    s += " " + std::to_string(i);
                    shown++;
                }
            if (!shown)
                s += " none";
        } catch (const std::runtime_error &e) {
            s += e.what();
        }
    }
    return s;
}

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
    ASSERT_TRUE(wait_for_row(x, 0, 30s, page)) << what_shows(x, shown);
    first_row = static_cast<unsigned>(std::time(nullptr));
    ASSERT_TRUE(reach(x, *run, c.at, page));
    if (c.at == Stage::wait)
        expect_the_page();

    // The session's processes and the X server: the run's end waits on
    // them too.
    std::vector<int> session = wine.processes();
    session.push_back(x.pid());
    auto asked = clock_type::now();
    switch (c.how) {
    case Ending::escape:
    case Ending::alt_f4:
        ASSERT_TRUE(focus(page.window));
        asked = clock_type::now();
        if (c.how == Ending::escape)
            press_escape(x);
        else
            press_alt_f4(x);
        break;
    case Ending::close_button:
        click_close_button(x, page.window);
        break;
    default:
        // taskkill and wineboot have done their part once they end, which
        // takes a Wine process's start-up: the run's second counts from
        // then.
        ASSERT_TRUE(c.how == Ending::taskkill ? taskkill() : end_session());
        ::testing::Test::RecordProperty("tool_ms",
                                        std::to_string(ms_between(asked, clock_type::now())));
        asked = clock_type::now();
        break;
    }
    // Within a second, or later by as long as the machine kept the session
    // from the cores meanwhile: a starved machine, not a slow run.
    ASSERT_TRUE(expect_ended_on_a_loaded_machine(*run, exit_status(0), 1s, asked, session));
    expect_nothing_printed(*run);
    // The server takes the windows down once it has seen the process's
    // connection close.
    EXPECT_TRUE(wait_until("the program's windows gone from the screen", 2s,
                           [&] { return Session::shown().empty(); }));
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
// full screen. After Escape, Alt+F4 and the end of the session (also
// with the run's main thread held for 3 s as the session ends)
// the server is back at its own mode within a second of the run's end,
// and the keyboard and pointer are free; so too where the desktop set
// another resolution through RandR while a Windows program of the session
// ran, which Wine's own restore does not know of. Wine changes the mode
// through RandR alone, so the mode read here is RandR's current one
// (XF86VidMode keeps reporting the mode it last saw probed). Where Xorg
// cannot start here, the cases say why and are skipped.

struct real_case {
    Size screen;
    Ending how;
    Stage at;
    // Where not empty: a resolution the desktop sets through RandR while
    // another Windows program of the session runs, before the start; the
    // one to come back then.
    Size desktop_set = {};
    // Where not zero: the run's main thread held away from the cores this
    // long from just before the session ends (ThreadHold), which the run
    // must wait for before it ends.
    std::chrono::milliseconds held = {};
};

std::string name_of(const real_case &c)
{
    std::string after = c.desktop_set.w ? "After" + text(c.desktop_set) + "InTheSession" : "";
    return std::string(name_of(c.how)) + name_of(c.at) + after + "On" + text(c.screen) +
           (c.held.count() ? "WithTheMainThreadHeld" : "");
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
        if (c.screen.h < layout::height)
            x = std::make_unique<Xorg>(std::vector<Size>{c.screen, {1024, 768}},
                                       Size{c.screen.w, layout::height});
        else
            x = std::make_unique<Xorg>(
                std::vector<Size>{c.screen, {1280, 1024}, {1024, 768}, {800, 600}});
    } catch (const XorgUnavailable &e) {
        GTEST_SKIP() << e.what();
    }
    ASSERT_EQ(x->randr(), c.screen);
    Size own = c.screen;
    {
        Openbox wm(*x);
        WinePrefix wine(WINE_ROOT);
        // Wine notes the screen's mode once a session, when its desktop
        // process starts (which the first program's window waits for), and
        // not again when the desktop sets another one.
        std::unique_ptr<Program> other;
        if (c.desktop_set.w) {
            other = wine.start_exe(x->name(), "notepad.exe");
            ASSERT_TRUE(wait_until("Notepad's window", 30s, [&] {
                return shown_window_of_class(*x, "notepad.exe").id || !other->running();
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
            if (x->randr() == Size{layout::width, layout::height})
                page = page_window(*x, title);
            return page || !run->running();
        };
        auto where = [&] {
            return "the screen is at " + text(x->randr()) +
                   (run->running() ? "" : ", the run ended") + described(find_windows(*x, title));
        };
        ASSERT_TRUE(wait_until("the screen switched to 1024x768 and the page's window on it", 30s,
                               switched))
            << where();
        ASSERT_TRUE(run->running()) << describe(*run->wait(0ms)) << ", stderr: " << run->err();
        int at = c.at == Stage::wait ? rows - 1 : 9;
        clock_type::time_point seen;
        ASSERT_TRUE(wait_until("row " + std::to_string(at) + " full screen", 30s, [&] {
            return row_shown_full_screen(*x, at);
        })) << where();
        seen = clock_type::now();
        if (c.at == Stage::wait) {
            ASSERT_TRUE(wait_past_the_last_pause(*run, seen));
        }
        if (c.how != Ending::end_session) {
            ASSERT_TRUE(give_focus(*x, page));
        }
        auto asked = clock_type::now();
        if (c.how == Ending::escape) {
            press_escape(*x);
        } else if (c.how == Ending::alt_f4) {
            press_alt_f4(*x);
        } else {
            // The Windows program's main thread is its process's first.
            std::unique_ptr<ThreadHold> hold;
            if (c.held.count()) {
                hold = std::make_unique<ThreadHold>(run->pid(), c.held);
                if (!hold->held())
                    GTEST_SKIP() << "no thread can be held here (ptrace)";
            }
            std::optional<int> boot = wine.end_session(x->name(), 20s);
            ASSERT_TRUE(boot) << "wineboot --end-session still runs after 20 s";
            EXPECT_TRUE(exited_with(boot, 0)) << "wineboot: " << describe(*boot);
            if (hold) {
                EXPECT_TRUE(hold->let_go());
            }
            asked = clock_type::now();
        }
        // Leaving full screen takes Wine most of a second here (0.8 s and
        // more with eight runs side by side), so the run's end is bounded
        // loosely, as the other Wine endings are, and later by as long as
        // the machine kept the session from the cores meanwhile. The mode
        // came back within 21 ms of the end in 24 runs, but more than a
        // second after it in 3 runs on a heavily loaded machine: the wait
        // for it is as loose.
        std::vector<int> session = wine.processes();
        session.push_back(x->pid());
        ASSERT_TRUE(expect_ended_on_a_loaded_machine(*run, exit_status(0), 3s, asked, session));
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
        all.push_back({s, Ending::escape, Stage::wait});
        all.push_back({s, Ending::alt_f4, Stage::rows});
        all.push_back({s, Ending::end_session, Stage::rows});
    }
    for (Ending how : {Ending::escape, Ending::end_session})
        all.push_back(
            {{1920, 1080}, how, how == Ending::escape ? Stage::wait : Stage::rows, {1280, 1024}});
    all.push_back({{1920, 1080}, Ending::end_session, Stage::rows, {}, 3s});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Xorg, WineRealScreen, ::testing::ValuesIn(real_cases()),
                         [](const auto &info) { return name_of(info.param); });

} // namespace
