// The Windows program, gillespie.exe, under Wine: run on a private X server
// in a Wine prefix of its own, read back from the screen, driven with XTest
// key events. Wine is not Windows: what it cannot show is said where a case
// stops short of it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"
#include "page.h"
#include "wine_session.h"
#include "wm.h"

namespace
{

using namespace std::chrono_literals;

// Escape in the wait ends the run with status 0, and nothing was printed.
void expect_escape_ends(Session &s)
{
    expect_clean_exit(s.x, *s.run);
}

// The page: the rows of the second the run took, pixel for pixel, full
// screen at the screen's top left, and Escape in the wait ends it with 0.
// (On a screen larger than the page Wine cannot switch Xvfb's one mode: it
// then shows a black window of the screen's size without a window manager,
// and with openbox mostly a 1024x768 window in the middle, whose keys do
// not always arrive; Windows itself switches the mode.)
TEST(WinePage, ShowsTheRowsOfTheSecondItStartedInThenEndsOnEscape)
{
    Session s;
    s.start();
    ASSERT_TRUE(s.wait_for_first_row()) << "stderr: " << s.run->err();
    std::vector<WindowInfo> shown = s.shown();
    ASSERT_EQ(shown.size(), 1u) << "not one window of the program";
    EXPECT_EQ(shown[0].x, 0);
    EXPECT_EQ(shown[0].y, 0);
    ASSERT_TRUE(wait_for_the_wait(s.x, *s.run, s.page));
    s.expect_the_page();
    ASSERT_TRUE(s.run->running());
    expect_escape_ends(s);
}

// Under Wine the rows keep their 200 ms, as far as Wine's timers go: a
// loose bound, as Wine is not Windows (Windows' 15.6 ms timer tick does
// not show under Wine).
TEST(WineRows, AppearOneAtATimeAbout200msApart)
{
    Session s;
    s.start();
    ASSERT_TRUE(s.wait_for_window());
    std::vector<clock_type::time_point> seen, unseen;
    std::vector<double> waited;
    ASSERT_TRUE(watch_rows(s.x, seen, 40s, s.page, &unseen, s.run.get(), &waited));
    expect_row_gaps(seen, unseen, 100, 500, waited);
    double span = ms_between(seen[0], seen[rows - 1]);
    ::testing::Test::RecordProperty("mean_gap_ms", std::to_string(span / 35));
    EXPECT_NEAR(span / 35, 200, 50) << "mean time between rows";
    ASSERT_TRUE(s.focus(s.page.window));
    ASSERT_TRUE(wait_past_the_last_pause(*s.run, seen[rows - 1]));
    expect_escape_ends(s);
}

// Escape while the rows are drawn, tapped or held, and other keys, in the
// rows and in the wait, do nothing: every row comes, and the run waits.
TEST(WineKeys, EscapeDuringTheRowsAndOtherKeysDoNothing)
{
    Session s;
    s.start();
    ASSERT_TRUE(s.wait_for_first_row());
    ASSERT_TRUE(wait_for_row(s.x, 5, 20s, s.page));
    s.x.press("Escape");
    ASSERT_TRUE(wait_for_row(s.x, 10, 20s, s.page));
    s.x.press("Escape", 500ms);
    ASSERT_TRUE(wait_for_row(s.x, 15, 20s, s.page));
    for (const char *k : {"space", "Return", "q", "F1", "BackSpace"})
        s.x.press(k);
    ASSERT_TRUE(wait_for_the_wait(s.x, *s.run, s.page)) << "the rows stopped";
    for (const char *k : {"space", "Return", "q", "x", "F1", "Control_L", "BackSpace"}) {
        s.x.press(k);
        s.x.press(k, 300ms); // held as a user holds a key
        std::optional<int> st = s.run->wait(200ms);
        ASSERT_FALSE(st) << "ended by " << k << ", " << describe(*st);
    }
    s.expect_the_page();
    expect_escape_ends(s);
}

// How a run ends at a stage, as docs/endings.md's Windows rows say: Alt+F4,
// which Wine turns into the window's close request as Windows does, and
// the end of the Windows session, which must not wait for the run (within
// 5 s) and after which the run ends of itself, with 0, not ended by Wine.
// The end of the session also with the run's main thread held away from
// the cores, as on a loaded machine, from just before the session ends
// for longer than a second: the run waits for its main thread to stop
// between two drawings, and must not be ended while it is held, in the
// middle of whatever it was doing; once let go, it ends with 0 as before.
struct ending_case {
    Ending how;
    Stage at;
    std::chrono::milliseconds held = {};
};

std::string name_of(const ending_case &c)
{
    return std::string(name_of(c.how)) + name_of(c.at) +
           (c.held.count() ? "WithTheMainThreadHeld" : "");
}

void PrintTo(const ending_case &c, std::ostream *os)
{
    *os << name_of(c);
}

class WineEnding : public ::testing::TestWithParam<ending_case>
{
};

TEST_P(WineEnding, EndsTheRunWithZero)
{
    const ending_case &c = GetParam();
    Session s;
    s.start();
    ASSERT_TRUE(s.wait_for_first_row());
    ASSERT_TRUE(reach(s.x, *s.run, c.at, s.page));
    // The Windows program's main thread is its process's first.
    std::unique_ptr<ThreadHold> hold;
    if (c.held.count()) {
        hold = std::make_unique<ThreadHold>(s.run->pid(), c.held);
        if (!hold->held())
            GTEST_SKIP() << "no thread can be held here (ptrace)";
    }
    auto asked = clock_type::now();
    if (c.how == Ending::alt_f4) {
        press_alt_f4(s.x);
    } else {
        ASSERT_TRUE(s.end_session());
        double took = ms_between(asked, clock_type::now());
        ::testing::Test::RecordProperty("session_end_ms", std::to_string(took));
        EXPECT_LT(took, 5000 + c.held.count()) << "the session's end was held up";
    }
    if (hold) {
        EXPECT_TRUE(hold->let_go());
        asked = clock_type::now();
    }
    ASSERT_TRUE(expect_ended(*s.run, exit_status(0), 3s, asked));
    EXPECT_EQ(s.run->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, WineEnding,
                         ::testing::Values(ending_case{Ending::alt_f4, Stage::rows},
                                           ending_case{Ending::alt_f4, Stage::wait},
                                           ending_case{Ending::end_session, Stage::rows},
                                           ending_case{Ending::end_session, Stage::wait},
                                           ending_case{Ending::end_session, Stage::rows, 3s}),
                         [](const auto &info) { return name_of(info.param); });

// A screen smaller than the page: the program says so in a message box,
// a window of its own title besides its hidden one, and ends with 1 once
// the box is dismissed with Enter. The box is seen, not read (its text is
// in Wine's own font); the same line on standard error is read. Full
// screen is tried first, and under Wine its window shows for a moment,
// screen-sized, before the box (Session::wait_for_box).
TEST(WineSmallScreen, ShowsAMessageBoxAndEndsWithOne)
{
    Session s(800, 600);
    s.start();
    WindowInfo box;
    ASSERT_TRUE(s.wait_for_box(box, 30s)) << "stderr: " << s.run->err();
    EXPECT_EQ(box.class_name, "gillespie.exe");
    ASSERT_TRUE(s.focus(box.id));
    ASSERT_TRUE(s.run->running());
    // Its inside shows something, once drawn: text and a button, not one
    // colour.
    EXPECT_TRUE(wait_until("something black in the box", 5s, [&] {
        Frame f = s.x.grab(0, 0, box.w, box.h, box.id);
        return std::find(f.px.begin(), f.px.end(), layout::black) != f.px.end();
    }));
    // Shown, the box waits for the user.
    std::optional<int> st = s.run->wait(1s);
    ASSERT_FALSE(st) << "ended with the box shown, " << describe(*st);
    s.x.press("Return");
    expect_ended(*s.run, exit_status(1), 5s);
    EXPECT_TRUE(wait_until("the box gone from the screen", 2s, [&] { return s.shown().empty(); }));
    // Started from a console, as here, the program also writes the line,
    // ended as Windows' C library ends a line of text.
    EXPECT_EQ(s.run->err(), "Fehler: Der Bildschirm (800x600) ist zu klein für die Seite "
                            "(1024x768)\r\n");
    EXPECT_EQ(s.run->out(), "");
}

// The library not starting under Wine, where it cannot make its window:
// the line names the step that failed, where it once said only that the
// library did not start, and the run ends with 1 at once, as no box can
// show either. Windows' error code after the step is Wine's to give (for a
// missing graphics driver Wine 8 gives none, Wine 10 1400, an invalid
// window), so only the step is compared.
// The causes: no display Wine can reach (no X server); and Wine's desktop
// process of the session (explorer.exe /desktop, which the session's first
// window starts) ending at its start, as Wine's loader ends a process that
// cannot set up its address space. Either leaves the process without a
// graphics driver for the rest of its life (docs/endings.md), so the
// program does not try again; after the second the next start of the
// session shows the page.
struct start_case {
    const char *name;
    bool display;
    const char *ends_at_start; // the process that ends at its start
};

void PrintTo(const start_case &c, std::ostream *os)
{
    *os << c.name;
}

class WineLibraryStart : public ::testing::TestWithParam<start_case>
{
};

TEST_P(WineLibraryStart, SaysWhichStepFailedAndEndsWithOne)
{
    const start_case &c = GetParam();
    std::unique_ptr<Session> s;
    std::unique_ptr<WinePrefix> alone;
    if (c.display)
        s = std::make_unique<Session>(1024, 768);
    else
        alone = std::make_unique<WinePrefix>(WINE_ROOT);
    const WinePrefix &wine = s ? s->wine : *alone;
    std::vector<std::string> env = wine.env(s ? s->x.name() : "");
    if (c.ends_at_start[0]) {
        env.push_back(std::string("LD_PRELOAD=") + END_AT_START);
        env.push_back(std::string("END_AT_START=") + c.ends_at_start);
    }
    std::unique_ptr<Program> run = wine.start({"wine", WINDOWS_PROGRAM}, env);
    expect_ended(*run, exit_status(1), 30s);
    // Without a display no session was started first, so Wine's own
    // processes share the program's standard error, and Wine 10 has a line
    // of its own there ("XDG_RUNTIME_DIR is invalid"): the program's line
    // is one of the lines.
    const std::string line = "Fehler: Die Grafikbibliothek Allegro startet nicht (kein "
                             "Bildschirm erreichbar?): CreateWindowEx() failed (Windows error ";
    std::string err = run->err();
    EXPECT_TRUE(err.rfind(line, 0) == 0 || err.find("\n" + line) != std::string::npos) << err;
    EXPECT_EQ(run->out(), "");
    if (s) {
        s->start();
        EXPECT_TRUE(s->wait_for_first_row()) << "stderr: " << s->run->err();
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, WineLibraryStart,
                         ::testing::Values(start_case{"NoDisplay", false, ""},
                                           start_case{"DesktopProcessEndsAtItsStart", true,
                                                      "explorer.exe"}),
                         [](const auto &info) { return std::string(info.param.name); });

// What the message box says under a German desktop (LANG=de_DE.UTF-8,
// Windows' code page 1252 there): the German line with its umlauts, as the
// box holds it, read by a Windows tool in the same session
// (tests/box_text.cpp), and the same line on standard error; Enter then
// ends the run with 1. The failures: a screen smaller than the page, and a
// mode refused full screen and in a window, where a configuration file
// beside the program names the library's overlay driver for windows, which
// Wine lacks.
struct box_case {
    const char *name;
    int w, h;
    const char *config; // allegro.cfg beside the program, if any
    const char *line;
};

void PrintTo(const box_case &c, std::ostream *os)
{
    *os << c.name;
}

class WineMessageBox : public ::testing::TestWithParam<box_case>
{
};

TEST_P(WineMessageBox, KeepsTheUmlautsOfAGermanDesktop)
{
    const box_case &c = GetParam();
    Session s(c.w, c.h);
    // The program in a folder of its own in the prefix, with the file.
    std::string folder = s.wine.path() + "/drive_c/Gillespie";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(WINDOWS_PROGRAM, folder + "/gillespie.exe");
    if (c.config[0])
        std::ofstream(folder + "/allegro.cfg") << c.config;
    std::vector<std::string> env = s.wine.env(s.x.name());
    for (std::string &e : env)
        if (e.rfind("LANG=", 0) == 0)
            e = "LANG=de_DE.UTF-8";
    s.run = s.wine.start({"wine", folder + "/gillespie.exe"}, env);
    std::unique_ptr<Program> reader = s.wine.start({"wine", BOX_TEXT, title}, env);
    std::optional<int> read = reader->wait(40s);
    ASSERT_TRUE(read) << "the box's text is not read after 40 s";
    ASSERT_TRUE(exited_with(read, 0))
        << "no message box titled " << title << " shows; the program's stderr: " << s.run->err();
    EXPECT_EQ(reader->out(), c.line);
    // The box exists for Windows a moment before the X server shows it.
    WindowInfo box;
    ASSERT_TRUE(s.wait_for_box(box, 10s));
    ASSERT_TRUE(s.focus(box.id));
    s.x.press("Return");
    expect_ended(*s.run, exit_status(1), 5s);
    EXPECT_EQ(s.run->err(), std::string(c.line) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WineMessageBox,
    ::testing::Values(
        box_case{"SmallScreen", 800, 600, "",
                 "Fehler: Der Bildschirm (800x600) ist zu klein für die Seite (1024x768)"},
        box_case{"ModeRefused", 1920, 1080, "[graphics]\ngfx_cardw = DXOV\n",
                 "Fehler: Der Grafikmodus 1024x768 lässt sich weder als Vollbild noch als "
                 "Fenster einstellen: Overlays not supported"}),
    [](const auto &info) { return std::string(info.param.name); });

// Switching to another program and back with Alt+Tab, which openbox does. Wine
// minimizes the full-screen page when another window takes the focus, as
// Windows does, and shows it again on the way back. Each time, the rows
// drawn so far show again, and the run goes on to its whole page.
TEST(WineSwitch, AltTabAwayAndBackShowsEveryRowDrawnSoFar)
{
    Session s;
    s.start();
    ASSERT_TRUE(s.wait_for_first_row());
    ASSERT_TRUE(wait_for_row(s.x, 8, 20s, s.page));
    // Another program takes the focus as it starts.
    std::unique_ptr<Program> other = s.wine.start_exe(s.x.name(), "notepad");
    ASSERT_TRUE(
        wait_until("the page to be switched away from", 20s, [&] { return s.shown().empty(); }));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            switch_with_alt_tab(s.x);
            ASSERT_TRUE(wait_until("the page to be switched away from again", 10s,
                                   [&] { return s.shown().empty(); }));
        }
        switch_with_alt_tab(s.x);
        ASSERT_TRUE(
            wait_until("the page to be shown again", 10s, [&] { return !s.shown().empty(); }));
        // Wine 10 may get openbox's offer of the focus while it still counts
        // the page as minimized, and decline it; the user then clicks the
        // page, which is what the next switch away starts from.
        ASSERT_TRUE(s.focus(s.page.window));
        ASSERT_TRUE(wait_for_row(s.x, 8, 5s, s.page)) << "the rows drawn before do not show again";
    }
    ASSERT_TRUE(wait_for_the_wait(s.x, *s.run, s.page));
    s.expect_the_page();
    expect_escape_ends(s);
}

} // namespace
