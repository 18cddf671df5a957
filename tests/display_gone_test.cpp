// The display going away, on the real program and a private X server that
// ends: at moments from the first milliseconds of the start on, over the
// rows and the pause, in the wait, and together with a SIGTERM, as at the
// end of a session.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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
    expect_ended(run, exit_status(1), 2s, gone);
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
// session's end), or 5 ms after SIGTERM: the endings in the order they
// come, `apart_ms` between the two.
struct gone_case {
    const char *name;
    std::vector<Ending> order;
    int apart_ms;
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
    const gone_case &c = GetParam();
    Xvfb x;
    Program run(PROGRAM, {"DISPLAY=" + x.name()});
    ASSERT_TRUE(reach(x, run, c.stage));
    ASSERT_TRUE(run.running());
    auto start = clock_type::now();
    bool signalled = false;
    for (std::size_t i = 0; i < c.order.size(); i++) {
        if (i && c.apart_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.apart_ms));
        if (c.order[i] == Ending::display_gone) {
            x.end();
        } else {
            send_signals(run, {SIGTERM});
            signalled = true;
        }
    }
    EndStatus want = signalled ? exit_status_or_killed_by(1, {SIGTERM}) : exit_status(1);
    expect_ended(run, want, 2s, start);
    EXPECT_EQ(run.out(), "");
}

std::vector<gone_case> gone_cases()
{
    using E = Ending;
    const gone_case hows[] = {{"Alone", {E::display_gone}, 0, {}, 0},
                              {"WithSigterm", {E::display_gone, E::end_signals}, 0, {}, 0},
                              {"AfterSigterm", {E::end_signals, E::display_gone}, 5, {}, 0}};
    std::vector<gone_case> v;
    for (const gone_case &how : hows)
        for (Stage stage : {Stage::rows, Stage::wait})
            for (int attempt = 1; attempt <= 3; attempt++) {
                gone_case c = how;
                c.stage = stage;
                c.attempt = attempt;
                v.push_back(c);
            }
    return v;
}

void PrintTo(const gone_case &c, std::ostream *os)
{
    *os << c.name << " " << name_of(c.stage) << " " << c.attempt;
}

INSTANTIATE_TEST_SUITE_P(Display, DisplayGone, ::testing::ValuesIn(gone_cases()),
                         [](const auto &info) {
                             const gone_case &c = info.param;
                             return std::string(c.name) + "_" + name_of(c.stage) + "_" +
                                    std::to_string(c.attempt);
                         });

} // namespace
