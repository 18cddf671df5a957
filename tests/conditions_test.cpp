// The real program under its users' own conditions, on a private X server:
// a German or French locale, a display that dies at any moment from the
// first milliseconds on, a display that stops answering, the library's
// emergency key, a standard error nobody reads and a screen too small for
// the page.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "checks.h"
#include "clock.h"
#include "program.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

bool exited_with(int st, int code)
{
    return WIFEXITED(st) && WEXITSTATUS(st) == code;
}

// --- Locales -------------------------------------------------------------

struct locale_case {
    const char *name;
    const char *variable; // how the user's desktop sets it
    const char *locale;
};

class UserLocale : public ::testing::TestWithParam<locale_case>
{
};

// A German desktop, set as LANG or as LC_ALL, and a French number format:
// every number on the page keeps its decimal point, so the page is the
// one the seed gives, pixel for pixel.
TEST_P(UserLocale, ThePageIsTheSameAsInTheCLocale)
{
    const locale_case &c = GetParam();
    // The case only shows something if that locale is installed and writes
    // numbers with a comma.
    locale_t l = newlocale(LC_NUMERIC_MASK, c.locale, static_cast<locale_t>(0));
    ASSERT_NE(l, static_cast<locale_t>(0)) << c.locale << " is not installed";
    EXPECT_STREQ(nl_langinfo_l(RADIXCHAR, l), ",");
    freelocale(l);

    Xvfb x;
    std::vector<std::string> env = seeded(x, 21);
    env.push_back(std::string(c.variable) + "=" + c.locale);
    Program run(PROGRAM, env);
    ASSERT_TRUE(wait_for_the_wait(x, run)) << "no page; stderr: " << run.err();
    expect_page(x.grab(), 21);
    expect_clean_exit(x, run);
}

INSTANTIATE_TEST_SUITE_P(Locales, UserLocale,
                         ::testing::Values(locale_case{"GermanLang", "LANG", "de_DE.UTF-8"},
                                           locale_case{"GermanLcAll", "LC_ALL", "de_DE.UTF-8"},
                                           locale_case{"FrenchLcNumeric", "LC_NUMERIC",
                                                       "fr_FR.UTF-8"}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- The display going away ----------------------------------------------

// The run that lost its display ends soon after, with status 1 and one
// line on standard error, never by a signal (an abort or a crash) and
// never hanging.
void expect_ends_with_one(Program &run, clock_type::time_point gone)
{
    std::optional<int> st = run.wait(10s);
    ASSERT_TRUE(st) << "hung: still running 10 s after the display went away";
    EXPECT_TRUE(exited_with(*st, 1)) << describe(*st) << "; stderr: " << run.err();
    EXPECT_LT(ended_after(run, gone, *st), 2000);
    EXPECT_EQ(run.out(), "");
    std::string err = run.err();
    EXPECT_EQ(err.rfind("Fehler: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
}

class LossAtStart : public ::testing::TestWithParam<int>
{
};

// The X server ends a given number of milliseconds after the program was
// started: before it connects, while the library and the keyboard start,
// while the mode is set, or as the first rows are drawn.
TEST_P(LossAtStart, EndsWithStatusOne)
{
    Xvfb x;
    Program run(PROGRAM, {"DISPLAY=" + x.name()});
    std::this_thread::sleep_until(run.started() + std::chrono::milliseconds(GetParam()));
    auto gone = clock_type::now();
    x.end();
    expect_ends_with_one(run, gone);
}

INSTANTIATE_TEST_SUITE_P(Sweep, LossAtStart, ::testing::Range(0, 41, 2),
                         [](const auto &info) { return std::to_string(info.param) + "ms"; });

class LossInTheRows : public ::testing::TestWithParam<int>
{
};

// The X server ends at moments spread over the rows and over the phase of
// the 200 ms pause, so that some fall in the middle of a row being drawn.
TEST_P(LossInTheRows, EndsWithStatusOne)
{
    Xvfb x;
    Program run(PROGRAM, {"DISPLAY=" + x.name()});
    ASSERT_TRUE(wait_for_row(x, 0)) << "no first row; stderr: " << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    ASSERT_TRUE(run.running()) << describe(*run.wait(0ms));
    auto gone = clock_type::now();
    x.end();
    expect_ends_with_one(run, gone);
}

// 12 moments from 0.1 s to 6.5 s after the first row, 577 ms apart, which
// is 177 ms on in the pause each time.
INSTANTIATE_TEST_SUITE_P(Moments, LossInTheRows, ::testing::Range(100, 6500, 577),
                         [](const auto &info) { return std::to_string(info.param) + "ms"; });

// --- A display that does not answer --------------------------------------

struct stall_case {
    int sig;
    bool at_start; // else in the rows
};

class StalledDisplay : public ::testing::TestWithParam<stall_case>
{
};

// The X server stops answering, before the program starts (so that its
// start-up waits on the display) or in the rows; an end signal still ends
// the run, by that signal, silently and within a second.
TEST_P(StalledDisplay, AnEndSignalStillEndsTheRun)
{
    auto [sig, at_start] = GetParam();
    Xvfb x;
    if (at_start)
        x.stop();
    Program run(PROGRAM, {"DISPLAY=" + x.name()});
    if (at_start) {
        // Connected, so waiting for the server's answer.
        ASSERT_TRUE(wait_until("the program to connect to the display", 10s,
                               [&] { return run.has_socket(); }));
    } else {
        ASSERT_TRUE(reach(x, run, Stage::rows));
        x.stop();
    }
    ASSERT_TRUE(run.running()) << describe(*run.wait(0ms));
    auto sent = clock_type::now();
    run.signal(sig);
    std::optional<int> st = run.wait(5s);
    ASSERT_TRUE(st) << "still running 5 s after the signal";
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == sig) << describe(*st);
    EXPECT_LT(ended_after(run, sent, *st), 1000);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "");
}

std::vector<stall_case> stall_cases()
{
    std::vector<stall_case> v;
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP})
        for (bool at_start : {true, false})
            v.push_back({sig, at_start});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledDisplay, ::testing::ValuesIn(stall_cases()),
                         [](const auto &info) {
                             return std::string("SIG") + sigabbrev_np(info.param.sig) +
                                    (info.param.at_start ? "_AtStart" : "_InTheRows");
                         });

// --- The library's emergency key -----------------------------------------

void press_ctrl_alt_end(const Xvfb &x)
{
    for (const char *k : {"Control_L", "Alt_L", "End"})
        x.key(k, true);
    for (const char *k : {"End", "Alt_L", "Control_L"})
        x.key(k, false);
}

class EmergencyKey : public ::testing::TestWithParam<Stage>
{
};

// Ctrl+Alt+End, in the rows or in the wait, ends nothing: the rows go on,
// the page is whole, and Escape then ends the run with 0.
TEST_P(EmergencyKey, EndsNothing)
{
    Xvfb x;
    Program run(PROGRAM, seeded(x, 22));
    ASSERT_TRUE(reach(x, run, GetParam()));
    press_ctrl_alt_end(x);
    if (GetParam() == Stage::rows) {
        ASSERT_TRUE(wait_for_the_wait(x, run)) << "the rows stopped: " << describe(*run.wait(0ms));
    }
    expect_page(x.grab(), 22);
    // The key events come in order: Escape is seen after the three keys.
    expect_clean_exit(x, run);
}

INSTANTIATE_TEST_SUITE_P(Stages, EmergencyKey, ::testing::Values(Stage::rows, Stage::wait),
                         [](const auto &info) { return std::string(name_of(info.param)); });

// --- Start-up failures ---------------------------------------------------

// Standard error a pipe nobody reads any more: the failure's line cannot
// be written, and the status is still 1.
TEST(ClosedStderr, NoDisplayStillGivesOne)
{
    Program run(PROGRAM, {}, {}, Stderr::closed_pipe);
    std::optional<int> st = run.wait(10s);
    ASSERT_TRUE(st) << "still running";
    EXPECT_TRUE(exited_with(*st, 1)) << describe(*st);
}

TEST(ClosedStderr, ScreenTooSmallStillGivesOne)
{
    Xvfb x(800, 600);
    Program run(PROGRAM, {"DISPLAY=" + x.name()}, {}, Stderr::closed_pipe);
    std::optional<int> st = run.wait(10s);
    ASSERT_TRUE(st) << "still running";
    EXPECT_TRUE(exited_with(*st, 1)) << describe(*st);
}

struct screen_case {
    int w, h;
};

class SmallScreen : public ::testing::TestWithParam<screen_case>
{
};

// A screen that cannot show the whole page, in either direction: one line
// naming both sizes and status 1, before anything is shown.
TEST_P(SmallScreen, IsAStartUpFailure)
{
    auto [w, h] = GetParam();
    Xvfb x(w, h);
    Program run(PROGRAM, seeded(x, 23));
    std::optional<int> st = run.wait(10s);
    ASSERT_TRUE(st) << "still running on a " << w << "x" << h << " screen";
    EXPECT_TRUE(exited_with(*st, 1)) << describe(*st);
    EXPECT_EQ(run.out(), "");
    std::string err = run.err(), size = std::to_string(w) + "x" + std::to_string(h);
    EXPECT_EQ(err.rfind("Fehler: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
    EXPECT_NE(err.find(size), std::string::npos) << "does not name the screen's size: " << err;
    EXPECT_NE(err.find("1024x768"), std::string::npos) << "does not name the page's: " << err;
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallScreen,
                         ::testing::Values(screen_case{800, 600}, screen_case{1024, 600},
                                           screen_case{1023, 768}, screen_case{1024, 767}),
                         [](const auto &info) {
                             return std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h);
                         });

// A larger screen shows the whole page in its middle, as before.
TEST(LargeScreen, ShowsThePageInTheMiddle)
{
    Xvfb x(1280, 1024);
    Program run(PROGRAM, seeded(x, 24));
    Origin middle{(1280 - 1024) / 2, (1024 - 768) / 2};
    ASSERT_TRUE(wait_for_the_wait(x, run, middle))
        << "no page in the middle; stderr: " << run.err();
    expect_page(grab_page(x, middle), 24);
    expect_clean_exit(x, run);
}

} // namespace
