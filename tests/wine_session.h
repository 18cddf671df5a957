// One Windows session under Wine for a test, shared by the Wine and the
// installer tests: a private X server with openbox, a Wine prefix of its
// own, and the program run in it; the program's window found, given the
// focus and its page read; and keys pressed as a hand presses them.
#ifndef WINE_SESSION_H
#define WINE_SESSION_H

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "checks.h"
#include "frame.h"
#include "program.h"
#include "wine.h"
#include "wm.h"
#include "xvfb.h"

// Each window's size and place, and whether it is shown, for a failure's
// message: "; a window 110x2 at -97,-78, not shown" each.
std::string described(const std::vector<WindowInfo> &windows);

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
    // the prefix) as the run: gillespie.exe as built unless given.
    void start(const std::string &exe = WINDOWS_PROGRAM);
    // Waits until the program's window of the page's size is shown, in
    // which the page is then read: full screen, at the top left.
    ::testing::AssertionResult wait_for_window();
    // Waits until the first row shows, and the page has the keyboard focus.
    ::testing::AssertionResult wait_for_first_row();
    // Gives the window the keyboard focus if it lacks it. Openbox does not
    // always give it to a Wine window that starts full screen (its focus
    // stealing prevention); then the focus is given as a user gives it,
    // from the taskbar, which the report notes.
    ::testing::AssertionResult focus(unsigned long window);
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
};

// The program's windows of its title that can be seen.
std::vector<WindowInfo> shown_windows(const Xvfb &x);

// A key pressed and let go `held` later. Under Wine a press and release
// sent back to back, as XTest can and no hand does, do not reach the
// program (a press of 5 ms does), so the cases press keys as a hand does.
void press(const Xvfb &x, const char *keysym,
           std::chrono::milliseconds held = std::chrono::milliseconds(50));

#endif
