// The ways a run ends other than by Escape, on the real program and a
// private X server: the usual signals, signals a shell ignores for its
// background jobs, the display going away, and the close button of the
// window a window manager gives it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "checks.h"
#include "clock.h"
#include "icon.xpm"
#include "program.h"
#include "wm.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

// A file for the close probe, removed at the end.
struct ProbeFile {
    std::string path;
    ProbeFile()
    {
        char p[] = "/tmp/close-probe-XXXXXX";
        close(mkstemp(p));
        path = p;
    }
    ~ProbeFile()
    {
        unlink(path.c_str());
    }
};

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
    run.signal(sig);
    std::optional<int> st = run.wait(3s);
    ASSERT_TRUE(st) << "still running 3 s after the signal";
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == sig) << describe(*st);
    EXPECT_LT(ended_after(run, sent, *st), 500);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "");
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
    expect_page(x.grab(), 12);
    expect_clean_exit(x, run);
}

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
    bool by_exit = WIFEXITED(*st) && WEXITSTATUS(*st) == 1;
    bool by_term = how != Gone::alone && WIFSIGNALED(*st) && WTERMSIG(*st) == SIGTERM;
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

// The program's icon as the window should carry it: 0xRRGGBB per pixel, -1
// where it is transparent.
Icon expected_icon()
{
    Icon icon;
    int colours = 0, per_pixel = 0;
    std::sscanf(icon_xpm[0], "%d %d %d %d", &icon.w, &icon.h, &colours, &per_pixel);
    std::map<char, long> colour;
    for (int c = 1; c <= colours; c++) {
        const char *line = icon_xpm[c];
        const char *value = std::strstr(line, " c ") + 3;
        colour[line[0]] = value[0] == '#' ? std::strtol(value + 1, nullptr, 16) : -1;
    }
    for (int j = 0; j < icon.h; j++)
        for (int i = 0; i < icon.w; i++)
            icon.px.push_back(colour.at(icon_xpm[1 + colours + j][i]));
    return icon;
}

constexpr char title[] = "Gillespie-Algorithmus";

// Full screen under a window manager: the same page, ended by Escape.
TEST(UnderOpenbox, FullScreenShowsTheExactPageAndEndsOnEscape)
{
    Xvfb x;
    Openbox wm(x);
    Program run(PROGRAM, seeded(x, 13));
    ASSERT_TRUE(reach(x, run, Stage::wait)) << "no page; stderr: " << run.err();
    expect_page(x.grab(), 13);
    expect_clean_exit(x, run);
}

class WindowUnderOpenbox : public ::testing::TestWithParam<Stage>
{
};

// Full screen refused (another client holds the keyboard): the page comes
// in a window that the window manager decorates, with the program's title
// and icon, and a close request through the window manager ends the run
// with status 0 within half a second, at any stage. The screen is larger
// than the page so that the whole decorated window fits on it.
TEST_P(WindowUnderOpenbox, IsDecoratedTitledAndClosesWithZero)
{
    Xvfb x(1280, 1024);
    Openbox wm(x);
    ASSERT_TRUE(x.grab_keyboard());
    Program run(PROGRAM, seeded(x, 14));
    // Once its own grab has failed, the program gives up full screen and
    // asks the window manager for a window of the page's size: the grab can
    // go then, before the window manager is asked anything.
    WindowInfo win;
    ASSERT_TRUE(wait_until("a window titled " + std::string(title) + " that asks for 1024x768", 10s,
                           [&] {
                               win = find_window(x, title);
                               return win.fixed_w == 1024 && win.fixed_h == 768;
                           }))
        << "stderr: " << run.err();
    x.ungrab_keyboard();
    // The window manager frames the window, places it and then maps it. The
    // page is read inside the window, wherever it stands at each look.
    ASSERT_TRUE(wait_until("the window manager to frame and show the window", 10s,
                           [&] {
                               win = find_window(x, title);
                               return win.viewable && !win.frame.empty();
                           }))
        << "stderr: " << run.err();
    EXPECT_EQ(win.title, title);
    EXPECT_EQ(win.w, 1024);
    EXPECT_EQ(win.h, 768);
    ASSERT_EQ(win.frame.size(), 4u) << "the window manager did not frame the window";
    EXPECT_GT(win.frame[2], 0) << "no title bar";
    Icon want = expected_icon(), got = icon(x, win.id);
    EXPECT_EQ(got.w, want.w);
    EXPECT_EQ(got.h, want.h);
    EXPECT_TRUE(got.px == want.px) << "the window does not carry the program's icon";

    Origin inside{0, 0, win.id};
    ASSERT_TRUE(reach(x, run, GetParam(), inside));
    if (GetParam() == Stage::wait)
        expect_page(grab_page(x, inside), 14);
    ASSERT_TRUE(run.running());
    auto sent = clock_type::now();
    close_window(x, win.id);
    std::optional<int> st = run.wait(3s);
    ASSERT_TRUE(st) << "still running 3 s after the close request";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << describe(*st);
    EXPECT_LT(ended_after(run, sent, *st), 500);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Close, WindowUnderOpenbox, ::testing::Values(Stage::rows, Stage::wait),
                         [](const auto &info) { return std::string(name_of(info.param)); });

} // namespace
