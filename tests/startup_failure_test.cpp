// Start-up failures, on the real program: no display, one that cannot be
// reached, a screen too small for the page, and standard error a pipe
// nobody reads any more.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>

#include "checks.h"
#include "program.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

// The run's status once it has ended, Enter pressed now and then to close
// the failure's window that waits for the user.
std::optional<int> wait_closing_window(const Xvfb &x, Program &run)
{
    std::optional<int> st;
    for (int i = 0; i < 100 && !st; i++) {
        st = run.wait(100ms);
        if (!st)
            x.tap("Return");
    }
    return st;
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
    ASSERT_TRUE(expect_ended(run, exit_status(1), 10s));
    EXPECT_EQ(run.out(), "");
    std::string err = run.err();
    expect_one_error_line(err);
    EXPECT_NE(err.find("Allegro"), std::string::npos) << "does not name the library: " << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplay,
                         ::testing::Values(no_display_case{"Unset", {}},
                                           no_display_case{"Unreachable", {"DISPLAY=:4097"}}),
                         [](const auto &info) { return std::string(info.param.name); });

// Standard error a pipe nobody reads any more: the failure's line cannot
// be written, and the status is still 1.
TEST(ClosedStderr, NoDisplayStillGivesOne)
{
    Program run(PROGRAM, {}, {}, Stderr::closed_pipe);
    expect_ended(run, exit_status(1), 10s);
}

TEST(ClosedStderr, ScreenTooSmallStillGivesOne)
{
    Xvfb x(800, 600);
    Program run(PROGRAM, {"DISPLAY=" + x.name()}, {}, Stderr::closed_pipe);
    std::optional<int> st = wait_closing_window(x, run);
    ASSERT_TRUE(st) << "still running";
    EXPECT_TRUE(exited_with(st, 1)) << describe(*st);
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
    std::optional<int> st = wait_closing_window(x, run);
    ASSERT_TRUE(st) << "still running on a " << w << "x" << h << " screen";
    EXPECT_TRUE(exited_with(st, 1)) << describe(*st);
    EXPECT_EQ(run.out(), "");
    std::string err = run.err(), size = std::to_string(w) + "x" + std::to_string(h);
    expect_one_error_line(err);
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

} // namespace
