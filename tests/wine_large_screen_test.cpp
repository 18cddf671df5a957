// gillespie.exe under Wine on a screen larger than the page, where full
// screen is refused: a private Xvfb of 1920x1080 or 1366x768 (a laptop's
// screen) cannot switch to 1024x768, as a Remote Desktop session cannot.
// The page must show in its window every start, never the message box,
// and every ending must end the process within a second. Each case has
// its own X server, window manager and Wine prefix; a failure that comes
// in one start of four shows in a run of these cases, or with
// tools/repeat.sh 8 'Cases/WineLargeScreen*'.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "checks.h"
#include "page.h"
#include "wine.h"
#include "wm.h"

namespace
{

using namespace std::chrono_literals;

constexpr char title[] = "Gillespie-Algorithmus";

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

bool exited_with(const std::optional<int> &st, int code)
{
    return st && WIFEXITED(*st) && WEXITSTATUS(*st) == code;
}

// A key pressed as a hand presses it: under Wine a press and release sent
// back to back do not reach the program.
void press(const Xvfb &x, const char *keysym)
{
    x.key(keysym, true);
    std::this_thread::sleep_for(50ms);
    x.key(keysym, false);
}

class WineLargeScreen : public ::testing::TestWithParam<large_case>
{
protected:
    Xvfb x{GetParam().w, GetParam().h};
    Openbox wm{x};
    WinePrefix wine{WINE_ROOT};
    std::unique_ptr<Program> run;
    unsigned started = 0, first_row = 0;
    Origin page;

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
    // Gives the window the keyboard focus if it lacks it, as a click on
    // its taskbar entry does.
    ::testing::AssertionResult focus()
    {
        if (focused_window(x) != page.window)
            activate(x, page.window);
        return wait_until("the focus on the program's window", 5s,
                          [&] { return focused_window(x) == page.window; });
    }
    // The page of the calendar second the run read at its start, one from
    // the second before the start to the one its first row showed in: the
    // second whose first two rows' times it shows, then every pixel.
    void expect_the_page()
    {
        Frame got = grab_page(x, page);
        unsigned second = 0;
        for (unsigned s = started - 1; s <= first_row && !second; s++) {
            std::vector<Row> want = expected_windows_rows(s);
            if (read_text(got, 100, row_y(0), 38) == want[0].time &&
                read_text(got, 100, row_y(1), 38) == want[1].time)
                second = s;
        }
        EXPECT_NE(second, 0u) << "the rows of no second from " << started - 1 << " to "
                              << first_row;
        expect_page(got, expected_windows_rows(second ? second : started));
    }
};

// The page shows in a window in the middle of the screen, whole, with the
// rows of the second the run started in; asked to end at the case's stage,
// the run ends with 0 within a second, and its window is gone.
TEST_P(WineLargeScreen, ShowsThePageInAWindowAndEndsWithinASecond)
{
    const large_case &c = GetParam();
    started = static_cast<unsigned>(std::time(nullptr));
    run = wine.start_exe(x.name(), WINDOWS_PROGRAM);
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
        ASSERT_TRUE(focus());
        asked = clock_type::now();
        press(x, "Escape");
        break;
    case Ending::close_button:
        close_window(x, page.window);
        break;
    case Ending::alt_f4:
        ASSERT_TRUE(focus());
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
    EXPECT_EQ(run->err(), "");
    EXPECT_EQ(run->out(), "");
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

} // namespace
