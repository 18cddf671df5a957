// The display going away, on the real program and a private X server that
// ends: at moments from the first milliseconds of the start on, over the
// rows and the pause, in the wait, and together with a SIGTERM, as at the
// end of a session.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "checks.h"
#include "clock.h"
#include "program.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

// The run that lost its display ends soon after, with status 1 and one
// line on standard error, never by a signal (an abort or a crash) and
// never hanging.
void expect_ends_with_one(Program &run, clock_type::time_point gone)
{
    std::optional<int> st = run.wait(10s);
    ASSERT_TRUE(st) << "hung: still running 10 s after the display went away";
    EXPECT_TRUE(exited_with(st, 1)) << describe(*st) << "; stderr: " << run.err();
    EXPECT_LT(ended_after(run, gone, *st), 2000);
    EXPECT_EQ(run.out(), "");
    expect_one_error_line(run.err());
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

// How the display goes away: alone, at the same moment as SIGTERM (a
// session's end), or 5 ms after SIGTERM.
enum class Gone { alone, with_sigterm, after_sigterm };

struct gone_case {
    Gone how;
    Stage stage;
    int attempt; // the ending is a race, so each case runs several times
};

class DisplayGone : public ::testing::TestWithParam<gone_case>
{
};

// The process always ends, soon, by exit status 1 (Xlib's fatal-error
// path) or by the SIGTERM it was sent; never by a crash or an abort.
TEST_P(DisplayGone, TheRunEndsWithoutHangingOrCrashing)
{
    auto [how, stage, attempt] = GetParam();
    (void)attempt;
    Xvfb x;
    Program run(PROGRAM, {"DISPLAY=" + x.name()});
    ASSERT_TRUE(reach(x, run, stage));
    ASSERT_TRUE(run.running());
    auto start = clock_type::now();
    switch (how) {
    case Gone::alone:
        x.end();
        break;
    case Gone::with_sigterm:
        x.end();
        run.signal(SIGTERM);
        break;
    case Gone::after_sigterm:
        run.signal(SIGTERM);
        std::this_thread::sleep_for(5ms);
        x.end();
        break;
    }
    std::optional<int> st = run.wait(5s);
    ASSERT_TRUE(st) << "hung: still running 5 s after the display went away";
    bool by_exit = exited_with(st, 1);
    bool by_term = how != Gone::alone && killed_by(st, SIGTERM);
    EXPECT_TRUE(by_exit || by_term) << describe(*st) << "; stderr: " << run.err();
    EXPECT_LT(ended_after(run, start, *st), 2000);
    EXPECT_EQ(run.out(), "");
}

std::vector<gone_case> gone_cases()
{
    std::vector<gone_case> v;
    for (Gone how : {Gone::alone, Gone::with_sigterm, Gone::after_sigterm})
        for (Stage stage : {Stage::rows, Stage::wait})
            for (int attempt = 1; attempt <= 3; attempt++)
                v.push_back({how, stage, attempt});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Display, DisplayGone, ::testing::ValuesIn(gone_cases()),
                         [](const auto &info) {
                             const gone_case &c = info.param;
                             const char *how = c.how == Gone::alone          ? "Alone"
                                               : c.how == Gone::with_sigterm ? "WithSigterm"
                                                                             : "AfterSigterm";
                             return std::string(how) + "_" + name_of(c.stage) + "_" +
                                    std::to_string(c.attempt);
                         });

} // namespace
