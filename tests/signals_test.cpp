// The end signals, on the real program and a private X server: SIGINT,
// SIGTERM, SIGQUIT and SIGHUP at every stage of the run, the signals a
// shell ignores for its background jobs, and a signal to a run whose
// display no longer answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "checks.h"
#include "clock.h"
#include "program.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

struct signal_case {
    int sig;
    Stage stage;
};

class EndSignal : public ::testing::TestWithParam<signal_case>
{
};

// The run ends within half a second, by the same signal, with nothing
// printed, and the library's exit routine has closed the display first
// (so a mode switch and the keyboard grab are given back).
TEST_P(EndSignal, EndsPromptlySilentlyAndByThatSignal)
{
    auto [sig, stage] = GetParam();
    Xvfb x;
    ProbeFile probe;
    Program run(PROGRAM, {"DISPLAY=" + x.name(), std::string("LD_PRELOAD=") + PROBE,
                          "CLOSE_PROBE=" + probe.path});
    ASSERT_TRUE(reach(x, run, stage));
    ASSERT_TRUE(run.running());
    auto sent = clock_type::now();
    send_signals(run, {sig});
    expect_ended(run, killed_by({sig}), 500ms, sent);
    expect_nothing_printed(run);
    EXPECT_EQ(read_file(probe.path), "XCloseDisplay\n") << "the library was not shut down once";
}

std::vector<signal_case> signal_cases()
{
    std::vector<signal_case> v;
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP})
        for (Stage stage : {Stage::rows, Stage::last_pause, Stage::wait})
            v.push_back({sig, stage});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignal, ::testing::ValuesIn(signal_cases()),
                         [](const auto &info) {
                             return std::string("SIG") + sigabbrev_np(info.param.sig) + "_" +
                                    name_of(info.param.stage);
                         });

// Started as a shell starts a background job, with SIGINT and SIGQUIT
// ignored: both stay ignored, in the rows and in the wait, and the run
// goes on to its page and its Escape.
TEST(IgnoredAtStart, SigintAndSigquitChangeNothing)
{
    Xvfb x;
    Program run(PROGRAM, seeded(x, 12), {SIGINT, SIGQUIT});
    ASSERT_TRUE(reach(x, run, Stage::rows));
    run.signal(SIGINT);
    run.signal(SIGQUIT);
    ASSERT_TRUE(reach(x, run, Stage::wait)) << "the rows stopped; " << run.err();
    run.signal(SIGINT);
    run.signal(SIGQUIT);
    std::optional<int> st = run.wait(500ms);
    ASSERT_FALSE(st) << describe(*st);
    expect_page(grab_page(x), 12);
    expect_clean_exit(x, run);
}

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
    send_signals(run, {sig});
    expect_ended(run, killed_by({sig}), 1s, sent);
    expect_nothing_printed(run);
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

} // namespace
