// The keys as a user presses them, through XTest on a private X server:
// Escape while the rows come, other keys in the wait, Escape tapped at
// moments of the wait or held through the last pause, and the library's
// emergency key.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "checks.h"
#include "clock.h"
#include "program.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

using ms = std::chrono::milliseconds;

class Keys : public ::testing::Test
{
protected:
    Xvfb x;
};

TEST_F(Keys, EscapeDuringTheRowsDoesNothing)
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
    expect_page(grab_page(x), 4);
    expect_clean_exit(x, run);
}

TEST_F(Keys, OtherKeysLeaveTheWaitRunning)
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
    expect_page(grab_page(x), 5);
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

TEST_F(Keys, EscapeHeldThroughTheLastPauseEndsAtOnce)
{
    Program run(PROGRAM, seeded(x, 7));
    ASSERT_TRUE(wait_for_row(x, rows - 2));
    x.key("Escape", true);
    ASSERT_TRUE(wait_for_row(x, rows - 1));
    auto last = clock_type::now();
    std::optional<int> st = run.wait(3s);
    x.key("Escape", false);
    ASSERT_TRUE(st) << "held Escape did not end the run";
    EXPECT_TRUE(exited_with(st, 0)) << "wait status " << *st;
    double after = ms_between(last, run.ended());
    EXPECT_GT(after, 120) << "ended before the last pause was over";
    EXPECT_LT(after, 600);
}

// The library's emergency key, which ends a program that leaves it on.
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
    expect_page(grab_page(x), 22);
    // The key events come in order: Escape is seen after the three keys.
    expect_clean_exit(x, run);
}

INSTANTIATE_TEST_SUITE_P(Stages, EmergencyKey, ::testing::Values(Stage::rows, Stage::wait),
                         [](const auto &info) { return std::string(name_of(info.param)); });

} // namespace
