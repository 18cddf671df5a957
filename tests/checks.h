// What the screen tests check on a run of the program: where its rows
// stand, when the run reaches a stage, the page it shows and how it ends.
// Every wait here looks for something it can see, gives up only after a
// time-out that a working run never comes near, and then says what it
// waited for.
#ifndef CHECKS_H
#define CHECKS_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "frame.h"
#include "page.h"
#include "program.h"
#include "xvfb.h"

constexpr int rows = 36;

// The program's title: its window's, and a Windows message box's.
constexpr char title[] = "Gillespie-Algorithmus";

inline int row_y(int i)
{
    return 60 + 20 * i;
}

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
bool row_shown_full_screen(Display *d, int i);

// The environment of a run on `x` whose time() returns `seed`.
std::vector<std::string> seeded(const Xvfb &x, unsigned seed);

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

// Waits until the reaction label of row i is on the page; `seen`, if
// given, gets the time it was first seen.
::testing::AssertionResult
wait_for_row(const Xvfb &x, int i, std::chrono::milliseconds timeout = std::chrono::seconds(20),
             Origin o = {}, clock_type::time_point *seen = nullptr);

// Watches the reaction labels' column, one read-back after another, as the
// rows come: `seen` gets the time each row was first seen (the end of the
// read-back that showed it) and `unseen`, if given, the start of the last
// read-back that did not: each row appeared in between. Fails if two rows
// appear in the same read-back, or not all have shown by `timeout`.
// With `run` and `waited`, `waited` gets, as each row is seen, how long in
// all (ms) the run's threads and the X server, which shows what they
// draw, have so far waited for a core while ready to run.
::testing::AssertionResult watch_rows(const Xvfb &x, std::vector<clock_type::time_point> &seen,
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

// Waits until all rows are on the page and the run is in its wait for
// Escape; `last_row_seen`, if given, gets the time the last row showed.
::testing::AssertionResult wait_for_the_wait(const Xvfb &x, const Program &run, Origin o = {},
                                             clock_type::time_point *last_row_seen = nullptr);

// The stages of a run at which a test acts: a row being drawn (the tenth
// shows), the pause after the last row (50 ms into it), and the wait for
// Escape (all rows and the last pause done).
enum class Stage { rows, last_pause, wait };

// "InTheRows", "InTheLastPause", "InTheWait", for the cases' names.
const char *name_of(Stage s);

// Waits until the run is at stage `s`.
::testing::AssertionResult reach(const Xvfb &x, const Program &run, Stage s, Origin o = {});

// The page as it stands on the screen, in the page's own coordinates.
Frame grab_page(const Xvfb &x, Origin o = {});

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

// What a failure writes to standard error: one line, starting "Fehler: ".
void expect_one_error_line(const std::string &err);

// Nothing on standard output, nothing on standard error.
void expect_nothing_printed(const Program &run);

// How long after `since` the run ended, noted in the test's XML report with
// how it ended.
double ended_after(Program &run, clock_type::time_point since, int st);

// Escape ends the wait: status 0, and nothing was printed.
void expect_clean_exit(const Xvfb &x, Program &run);

#endif
