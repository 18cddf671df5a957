// The program as a user sees it: run on a private X server, read back from
// the screen, driven with XTest key events.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "checks.h"
#include "clock.h"
#include "frame.h"
#include "page.h"
#include "program.h"
#include "wm.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// A seed whose run draws a zero remainder for a waiting time, and the row.
// Only that draw prints as 0.000000: the smallest other time is 3.3e-6.
std::pair<unsigned, int> seed_with_zero_draw()
{
    for (unsigned seed = 1;; seed++) {
        std::vector<Row> r = expected_rows(seed);
        for (int i = 0; i < rows; i++)
            if (r[i].time.find(" 0.000000 ") != std::string::npos)
                return {seed, i};
    }
}

class PageOfSeed : public ::testing::TestWithParam<unsigned>
{
protected:
    Xvfb x;
};

TEST_P(PageOfSeed, ShowsTheHeaderAndEveryRowThenEndsOnEscape)
{
    Program run(PROGRAM, seeded(x, GetParam()));
    ASSERT_TRUE(wait_for_the_wait(x, run));
    expect_page(x.grab(), GetParam());
    ASSERT_TRUE(run.running());
    expect_clean_exit(x, run);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PageOfSeed, ::testing::Values(1u, 1766066400u),
                         [](const auto &info) { return "Seed" + std::to_string(info.param); });

class Screen : public ::testing::Test
{
protected:
    Xvfb x;
};

TEST_F(Screen, AZeroDrawShowsAWaitOfZero)
{
    auto [seed, row] = seed_with_zero_draw();
    Program run(PROGRAM, seeded(x, seed));
    ASSERT_TRUE(wait_for_the_wait(x, run));
    Frame page = x.grab();
    EXPECT_EQ(read_text(page, 100, row_y(row), 38), "Reaktion nach: 0.000000 Zeiteinheiten ");
    expect_page(page, seed);
    expect_clean_exit(x, run);
}

TEST_F(Screen, RowsAppearOneAtATime200msApart)
{
    Program run(PROGRAM, seeded(x, 3));
    std::vector<clock_type::time_point> seen;
    ASSERT_TRUE(watch_rows(x, seen, 20s));
    for (int i = 1; i < rows; i++) {
        double dt = ms_between(seen[i - 1], seen[i]);
        EXPECT_GT(dt, 150) << "between rows " << i - 1 << " and " << i;
        EXPECT_LT(dt, 300) << "between rows " << i - 1 << " and " << i;
    }
    double span = ms_between(seen[0], seen[rows - 1]);
    EXPECT_NEAR(span, 35 * 200, 35 * 20);
    ASSERT_TRUE(wait_past_the_last_pause(run, seen[rows - 1]));
    expect_clean_exit(x, run);
}

TEST_F(Screen, EscapeDuringTheRowsDoesNothing)
{
    Program run(PROGRAM, seeded(x, 4));
    ASSERT_TRUE(wait_for_row(x, 10));
    x.tap("Escape");
    ASSERT_TRUE(wait_for_row(x, 20));
    x.key("Escape", true);
    std::this_thread::sleep_for(50ms);
    x.key("Escape", false);
    ASSERT_TRUE(wait_for_the_wait(x, run)) << "the rows stopped";
    std::optional<int> st = run.wait(500ms);
    ASSERT_FALSE(st) << "ended in the wait, wait status " << *st;
    expect_page(x.grab(), 4);
    expect_clean_exit(x, run);
}

TEST_F(Screen, OtherKeysLeaveTheWaitRunning)
{
    Program run(PROGRAM, seeded(x, 5));
    ASSERT_TRUE(wait_for_the_wait(x, run));
    for (const char *k : {"space", "Return", "q", "x", "F1", "Control_L", "BackSpace"}) {
        x.tap(k);
        x.key(k, true);
        std::this_thread::sleep_for(100ms); // held as a user holds a key
        x.key(k, false);
        std::optional<int> st = run.wait(200ms);
        ASSERT_FALSE(st) << "ended by " << k << ", wait status " << *st;
    }
    expect_page(x.grab(), 5);
    expect_clean_exit(x, run);
}

// An Escape press and release sent back to back, at different moments of
// the wait, behind other keys still in the buffer.
class TapInTheWait : public ::testing::TestWithParam<int>
{
protected:
    Xvfb x;
};

TEST_P(TapInTheWait, AnEscapeTapEndsTheRun)
{
    Program run(PROGRAM, seeded(x, 6));
    clock_type::time_point last;
    ASSERT_TRUE(wait_for_the_wait(x, run, {}, &last));
    std::this_thread::sleep_until(last + ms(GetParam()));
    ASSERT_TRUE(run.running());
    for (int i = 0; i < 5; i++)
        x.tap("space");
    expect_clean_exit(x, run);
}

// Delays after the last row shows; its pause takes the first 200 ms, and
// the first delay is as soon as the wait can be told from outside.
INSTANTIATE_TEST_SUITE_P(AfterTheLastRow, TapInTheWait,
                         ::testing::Values(300, 450, 700, 1300, 2500),
                         [](const auto &info) { return std::to_string(info.param) + "ms"; });

TEST_F(Screen, EscapeHeldThroughTheLastPauseEndsAtOnce)
{
    Program run(PROGRAM, seeded(x, 7));
    ASSERT_TRUE(wait_for_row(x, rows - 2));
    x.key("Escape", true);
    ASSERT_TRUE(wait_for_row(x, rows - 1));
    auto last = clock_type::now();
    std::optional<int> st = run.wait(3s);
    x.key("Escape", false);
    ASSERT_TRUE(st) << "held Escape did not end the run";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
    double after = ms_between(last, run.ended());
    EXPECT_GT(after, 120) << "ended before the last pause was over";
    EXPECT_LT(after, 600);
}

// The second whose page `page` is, among first..last; 0 if none.
unsigned second_of(const Frame &page, unsigned first, unsigned last)
{
    for (unsigned s = first; s <= last; s++)
        if (differences(page, expected_page(expected_rows(s))).empty())
            return s;
    return 0;
}

// Each run shows the page of the clock second it read while starting: a
// second from the one it was started in to the one its first row showed
// in. Both are started just after a second begins, so both read the same
// second, unless starting takes them most of a second.
TEST(SameSecond, TwoRunsShowTheSamePage)
{
    Xvfb x1, x2;
    auto now = std::chrono::system_clock::now();
    auto next = std::chrono::ceil<std::chrono::seconds>(now);
    std::this_thread::sleep_until(next + 20ms);
    unsigned started = std::time(nullptr);
    Program a(PROGRAM, {"DISPLAY=" + x1.name()});
    Program b(PROGRAM, {"DISPLAY=" + x2.name()});
    ASSERT_TRUE(wait_for_row(x1, 0));
    ASSERT_TRUE(wait_for_row(x2, 0));
    unsigned shown = std::time(nullptr);
    ASSERT_TRUE(wait_for_the_wait(x1, a));
    ASSERT_TRUE(wait_for_the_wait(x2, b));
    Frame p1 = x1.grab(), p2 = x2.grab();
    unsigned s1 = second_of(p1, started, shown), s2 = second_of(p2, started, shown);
    ::testing::Test::RecordProperty("seconds", std::to_string(s1) + " " + std::to_string(s2));
    if (s1 == s2) {
        EXPECT_EQ(differences(p1, p2), "");
    }
    for (auto [page, second] : {std::pair{&p1, s1}, std::pair{&p2, s2}}) {
        SCOPED_TRACE(page == &p1 ? "the first run" : "the second run");
        EXPECT_NE(second, 0u) << "the page of no second from " << started << " to " << shown;
        expect_page(*page, second ? second : started);
    }
    expect_clean_exit(x1, a);
    expect_clean_exit(x2, b);
}

constexpr char title[] = "Gillespie-Algorithmus";

// With no window manager the program maps its window itself: the grab
// that refuses full screen holds nothing up, and the page shows in the
// window while the grab is still held.
TEST(FullScreenRefused, ShowsThePageInAWindow)
{
    Xvfb x;
    ASSERT_TRUE(x.grab_keyboard()); // full screen needs the keyboard to itself
    Program run(PROGRAM, seeded(x, 8));
    WindowInfo win;
    ASSERT_TRUE(wait_until("a window titled " + std::string(title) + " on the screen", 10s,
                           [&] {
                               win = find_window(x, title);
                               return win.viewable;
                           }))
        << "stderr: " << run.err();
    Origin inside{0, 0, win.id};
    ASSERT_TRUE(wait_for_row(x, 0, 10s, inside)) << "stderr: " << run.err();
    x.ungrab_keyboard();
    EXPECT_EQ(top_windows(x, 1024, 768), std::vector<bool>{false}) << "not one plain window";
    ASSERT_TRUE(wait_for_the_wait(x, run, inside));
    expect_page(grab_page(x, inside), 8);
    expect_clean_exit(x, run);
}

struct no_display_case {
    const char *name;
    std::vector<std::string> env;
};

class NoDisplay : public ::testing::TestWithParam<no_display_case>
{
};

TEST_P(NoDisplay, SaysWhyOnStandardErrorAndExitsWithOne)
{
    Program run(PROGRAM, GetParam().env);
    std::optional<int> st = run.wait(10s);
    ASSERT_TRUE(st) << "still running";
    ASSERT_TRUE(WIFEXITED(*st)) << "wait status " << *st;
    EXPECT_EQ(WEXITSTATUS(*st), 1);
    EXPECT_EQ(run.out(), "");
    std::string err = run.err();
    EXPECT_EQ(err.rfind("Fehler: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
    EXPECT_NE(err.find("Allegro"), std::string::npos) << "does not name the library: " << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplay,
                         ::testing::Values(no_display_case{"Unset", {}},
                                           no_display_case{"Unreachable", {"DISPLAY=:4097"}}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
