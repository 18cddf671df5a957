// What the screen tests check on a run of the program: where its rows
// stand, when the run reaches a stage, the page it shows and how it ends.
// Every wait here looks for something it can see, gives up only after a
// time-out that a working run never comes near, and then says what it
// waited for.
#ifndef CHECKS_H
#define CHECKS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "display.h"
#include "frame.h"
#include "layout.h"
#include "page.h"
#include "program.h"
#include "xvfb.h"

// The page's layout, harness/layout.h's, by the names the tests use most.
using layout::row_y;
using layout::rows;
using layout::title;

// A file for the close probe (CLOSE_PROBE=path), which notes when the
// library closes the display; removed at the end.
struct ProbeFile {
    std::string path;
    ProbeFile();
    ~ProbeFile();
    ProbeFile(const ProbeFile &) = delete;
    ProbeFile &operator=(const ProbeFile &) = delete;
};

// Whether the page is drawn full screen on `d` with row `i`'s label:
// white at the screen's corner, where the page stands at 0,0 (before it
// is drawn the server's black root window shows there), and ink in that
// row's label.
bool row_shown_full_screen(const XDisplay &d, int i);

// The environment of a run on `x` whose time() returns `seed`.
std::vector<std::string> seeded(const XDisplay &x, unsigned seed);

// Polls `done` every few milliseconds until it holds; fails, naming `what`
// it waited for, once `timeout` has passed.
::testing::AssertionResult wait_until(const std::string &what, std::chrono::milliseconds timeout,
                                      const std::function<bool()> &done);

// Where the page starts: (x, y) on the screen, (0, 0) full screen; or, with
// a window, (x, y) inside that window, wherever it stands at each read.
struct Origin {
    int x = 0, y = 0;
    unsigned long window = 0;
};

// Waits until the header is on the page, looking every `step`; `seen`, if
// given, gets the time it was first seen. A failure says what the header's
// place shows.
::testing::AssertionResult
wait_for_header(const XDisplay &x, std::chrono::milliseconds timeout, Origin o = {},
                clock_type::time_point *seen = nullptr,
                std::chrono::microseconds step = std::chrono::milliseconds(2));

// Whether row i's reaction label shows in `f`, the page standing at (x, y).
bool shows_label(const Frame &f, int x, int y, int i);

// Waits until the reaction label of row i is on the page; `seen`, if
// given, gets the time it was first seen.
::testing::AssertionResult
wait_for_row(const XDisplay &x, int i, std::chrono::milliseconds timeout = std::chrono::seconds(20),
             Origin o = {}, clock_type::time_point *seen = nullptr);

// Watches the reaction labels' column, one read-back after another, as the
// rows come: `seen` gets the time each row was first seen (the end of the
// read-back that showed it) and `unseen`, if given, the start of the last
// read-back that did not: each row appeared in between. Fails if two rows
// appear in the same read-back, or not all have shown by `timeout`.
// With `run` and `waited`, `waited` gets, as each row is seen, how long in
// all (ms) the run's threads and the X server, which shows what they
// draw, have so far waited for a core while ready to run.
::testing::AssertionResult watch_rows(const XServer &x, std::vector<clock_type::time_point> &seen,
                                      std::chrono::milliseconds timeout, Origin o = {},
                                      std::vector<clock_type::time_point> *unseen = nullptr,
                                      const Program *run = nullptr,
                                      std::vector<double> *waited = nullptr);

// Checks every gap between two rows watched by watch_rows against
// `shortest`..`longest` ms. The watch knows each row's appearance only to
// within the time between its read-backs, which grows where the watching
// process is kept waiting on a loaded machine: a gap fails only if it lies
// outside the bounds however the rows fell within what was seen. Records
// the gaps as seen and the watch's widest blind time. With `waited`, a row
// may also be as late as the run was kept waiting for a core since the row
// before the one before it showed: the machine's lateness, not the run's.
void expect_row_gaps(const std::vector<clock_type::time_point> &seen,
                     const std::vector<clock_type::time_point> &unseen, double shortest,
                     double longest, const std::vector<double> &waited = {});

// Waits until the run is in its wait for Escape, its last row having been
// first seen at `last_row_seen`.
::testing::AssertionResult wait_past_the_last_pause(const Program &run,
                                                    clock_type::time_point last_row_seen);
// The same for the program's process `pid`, which need not be a child of
// this one (a program that a session started).
::testing::AssertionResult wait_past_the_last_pause(pid_t pid,
                                                    clock_type::time_point last_row_seen);

// Waits until all rows are on the page and the run is in its wait for
// Escape; `last_row_seen`, if given, gets the time the last row showed.
::testing::AssertionResult wait_for_the_wait(const XDisplay &x, const Program &run, Origin o = {},
                                             clock_type::time_point *last_row_seen = nullptr);

// The stages of a run at which a test acts: a row being drawn (the tenth
// shows), the pause after the last row (50 ms into it), and the wait for
// Escape (all rows and the last pause done).
enum class Stage { rows, last_pause, wait };

// "InTheRows", "InTheLastPause", "InTheWait", for the cases' names.
const char *name_of(Stage s);

// Waits until the run is at stage `s`.
::testing::AssertionResult reach(const XDisplay &x, const Program &run, Stage s, Origin o = {});

// The page as it stands on the screen, in the page's own coordinates, once
// it has settled, as a user's eye takes it in: two read-backs in a row,
// 100 ms apart, agree (a page caught while the program draws it again does
// not). The last read-back if it has not settled within 5 s.
Frame grab_page(const XDisplay &x, Origin o = {});

// Waits until the page stands where `where` says (nothing while it is not
// there), its last row is shown and it has settled as for grab_page;
// `page` gets it.
::testing::AssertionResult
wait_for_settled_page(const XDisplay &x, Frame &page, std::chrono::milliseconds timeout,
                      const std::function<std::optional<Origin>()> &where);

// The page for `seed`, text first so that a failure reads as text, then
// every pixel.
void expect_page(const Frame &got, unsigned seed);
// The same for the page of `want`, such as the Windows program's rows.
void expect_page(const Frame &got, const std::vector<Row> &want);

// A wait status in words: "exit status 1", "killed by TERM".
std::string describe(int st);

// A text with every line ended by CR LF, as the packages for Windows have
// their texts.
std::string with_crlf(const std::string &text);

// Whether the run has ended with exit status `code`, or by signal `sig`.
bool exited_with(std::optional<int> st, int code);
bool killed_by(std::optional<int> st, int sig);

// How a run ends, the ways docs/endings.md lists, named after what the
// user, the desktop or the system does.
enum class Ending {
    escape,            // Escape, once all rows are shown
    close_button,      // the window's close button: a close request
    alt_f4,            // Alt+F4, which the window manager makes a close request
    taskkill,          // Windows' taskkill without /f: a close request
    end_signals,       // SIGINT, SIGTERM, SIGQUIT, SIGHUP, one or several
    terminal_closed,   // the terminal the program runs in is closed
    connection_killed, // its connection to the display killed (xkill)
    sigkill,           // killed outright (a task manager's "kill")
    crash,             // a fatal signal, such as SIGSEGV
    display_gone,      // the X display goes away
    end_session,       // the end of the Windows session (log-off)
};

// "Escape", "CloseButton", "AltF4", ..., for the cases' names.
const char *name_of(Ending e);

// The wait status an ending gives: an exit status, or one of the signals
// (signals sent together may be taken in either order), or either.
struct EndStatus {
    std::optional<int> code;
    std::vector<int> signals;
    bool matches(int st) const;
    std::string text() const; // "exit status 0", "killed by TERM or HUP"
};
EndStatus exit_status(int code);
EndStatus killed_by(std::vector<int> sigs);
EndStatus exit_status_or_killed_by(int code, std::vector<int> sigs);

// Waits until `within` after `since` for the run to end, and expects it
// ended so with `want`; notes in the test's XML report how and when it
// ended. Its wait status, if it ended. `Run` has `wait(timeout)`.
template <typename Run>
std::optional<int> expect_ended(Run &run, const EndStatus &want, std::chrono::milliseconds within,
                                clock_type::time_point since = clock_type::now());

// The program run from an interactive shell in a terminal of its own (a
// pty), as a user starts it: the shell runs it as its foreground job.
// Closing the master is closing the terminal window. This process becomes
// the subreaper of what the shell leaves, so that it can wait for the
// program once the shell has gone. Throws if there is no pty.
struct Terminal {
    int master = -1;
    pid_t shell = -1;
    pid_t program = -1;
    explicit Terminal(const std::vector<std::string> &env);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    // Finds the program among the shell's children.
    bool find_program();
    // The terminal's window closed: its master goes.
    void close_terminal();
    // The program's wait status, once the shell has gone and it came to this
    // process.
    std::optional<int> wait(std::chrono::milliseconds t);
};

// What the user does to end a run, on any X display.
void press_escape(const XDisplay &x);
void press_alt_f4(const XDisplay &x);
void switch_with_alt_tab(const XDisplay &x);
void click_close_button(const XDisplay &x, unsigned long window);
// xkill on the window: the server closes its client's connection.
void kill_connection(const XDisplay &x, unsigned long window);
// Each window's size and place, and whether it is shown, for a failure's
// message: "; a window 110x2 at -97,-78, not shown" each.
std::string described(const std::vector<WindowInfo> &windows);

// Gives the window the keyboard focus if it lacks it, as a user does from
// the taskbar (openbox does not always give it to a Wine window that
// starts full screen: its focus stealing prevention); the test's report
// notes which. Waits until the window has it.
::testing::AssertionResult give_focus(const XDisplay &x, unsigned long window);
// The signals sent one after another, `apart` between two.
void send_signals(const Program &run, const std::vector<int> &sigs,
                  std::chrono::milliseconds apart = std::chrono::milliseconds(0));

// What a failure writes to standard error: one line, starting "Fehler: ".
void expect_one_error_line(const std::string &err);

// Nothing on standard output, nothing on standard error.
void expect_nothing_printed(const Program &run);

// How long after `since` the run ended, noted in the test's XML report with
// how it ended.
double ended_after(Program &run, clock_type::time_point since, int st);

// Escape ends the wait: status 0 within 3 s, and nothing was printed.
void expect_clean_exit(const XDisplay &x, Program &run);

// Notes how a run ended, `after` ms after it was asked to, and expects
// that within `within` ms with `want`.
void expect_status(std::optional<int> st, const EndStatus &want, double after, double within);

// As expect_ended, asked at `since` (just before this call): the run may
// also end as much later as the processes `pids` (the run's own and those
// its end waits on, such as the X server and Wine's) have meanwhile waited
// for a core while ready to run (at most 10 s), which is the machine's
// delay, not the run's. Notes that wait in the test's XML report.
std::optional<int> expect_ended_on_a_loaded_machine(Program &run, const EndStatus &want,
                                                    std::chrono::milliseconds within,
                                                    clock_type::time_point since,
                                                    const std::vector<int> &pids);

template <typename Run>
std::optional<int> expect_ended(Run &run, const EndStatus &want, std::chrono::milliseconds within,
                                clock_type::time_point since)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(since + within - clock_type::now());
    std::optional<int> st = run.wait(std::max(left, std::chrono::milliseconds(0)));
    expect_status(st, want, ms_between(since, clock_type::now()),
                  ms_between(since, since + within));
    return st;
}

#endif
