// One Windows session under Wine for a test, shared by the Wine and the
// installer tests: a private X server with openbox, a Wine prefix of its
// own, and the program run in it; the program's window found, given the
// focus and its page read; and the endings that take a Windows tool.
#ifndef WINE_SESSION_H
#define WINE_SESSION_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "frame.h"
#include "program.h"
#include "wine.h"
#include "wm.h"
#include "xvfb.h"

// They end in the opposite order: the run, every Wine process of the
// prefix, the window manager, the X server. The window manager gives the
// program's window the focus as Windows' shell does; without one, Wine
// does not make the window active, and the program's first key presses
// (two of Escape, in the wait) are lost.
struct Session {
    Xvfb x;
    Openbox wm{x};
    WinePrefix wine;
    std::unique_ptr<Program> run;
    unsigned started = 0;   // the calendar second just before the start
    unsigned first_row = 0; // the one the first row was seen in
    Origin page;            // the page's window

    // A screen of w x h; the prefix a fresh one under WINE_ROOT.
    explicit Session(int w = 1024, int h = 768);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Starts the Windows program `exe` (a file here, or a Windows path in
    // the prefix) as the run: gillespie.exe as built unless given. The
    // session's own processes start before it (WinePrefix::start_session),
    // so that the run's standard error is its own.
    void start(const std::string &exe = WINDOWS_PROGRAM);
    // Waits until the program's window of the page's size is shown, in
    // which the page is then read: full screen, at the top left.
    ::testing::AssertionResult wait_for_window();
    // Waits until the first row shows, and the page has the keyboard focus.
    ::testing::AssertionResult wait_for_first_row();
    // Gives the window the keyboard focus if it lacks it (checks.h's
    // give_focus).
    ::testing::AssertionResult focus(unsigned long window);
    // The program's windows of its title that can be seen.
    std::vector<WindowInfo> shown() const;
    // Waits until the program shows one window of its title, smaller than
    // the screen and the same in two looks 100 ms apart, as its message box
    // stands once the windows Wine shows on its way there (a screen-sized
    // one from the failed full-screen try among them) are gone; `box` gets
    // it.
    ::testing::AssertionResult wait_for_box(WindowInfo &box, std::chrono::milliseconds timeout);
    // The user's endings that take a Windows tool: taskkill without /f
    // (the window's WM_CLOSE), and the end of the session (wineboot
    // --end-session, as at a log-off). Each fails if the tool does not
    // end with 0 within 20 s.
    ::testing::AssertionResult taskkill();
    ::testing::AssertionResult end_session();
    // Prints what every process of the prefix and the X server are doing;
    // the destructor does this when the case has failed, while the run
    // is still there.
    void report() const;
    // The seed is the calendar second the program read while starting:
    // one from the second before it was started (this process's clock and
    // Wine's need not tick together) to the one its first row showed in.
    // The second among them whose first two rows' times `page` shows, 0
    // if none, noted in the test's report; expect_the_page then compares
    // every pixel, so that a failure shows where the pixels differ.
    unsigned second_of(const Frame &page) const;
    // The page as it stands against the page of the second it took.
    void expect_the_page() const;
    // Starts an installed program by its Windows path `exe`, as its
    // Start-menu entry names it, and expects what a user then sees: it
    // runs, shows the page full screen with its header and last row, and
    // Escape, held from the last row on, ends it with 0.
    void expect_the_installed_program_to_show_the_page(const std::string &exe);
};

// One thread of another process held away from the cores for a while, as a
// loaded machine may hold it, while the process's other threads run on:
// stopped through ptrace by a child process of the test's own, and let go
// again after the time asked for.
class ThreadHold
{
public:
    enum class Outcome {
        let_go,        // held the whole time, then let go
        process_ended, // its process ended while it was held
        not_held,      // it could not be stopped (no ptrace here)
    };

    // Stops the thread `tid` and returns once it is stopped, or could not
    // be; it is let go `how_long` after that.
    ThreadHold(pid_t tid, std::chrono::milliseconds how_long);
    // Waits for the outcome.
    ~ThreadHold();
    ThreadHold(const ThreadHold &) = delete;
    ThreadHold &operator=(const ThreadHold &) = delete;

    bool held() const
    {
        return held_;
    }
    // Waits until the hold is over: success where the thread was held the
    // whole time and then let go, else what happened instead.
    ::testing::AssertionResult let_go();

private:
    // Waits until the hold is over and says how it ended.
    Outcome outcome();

    pid_t child_ = -1;
    bool held_ = false;
    std::optional<Outcome> outcome_;
};

// The command lines of the processes, one a line, for a failure's message.
std::string commands(const std::vector<int> &pids);

#endif
