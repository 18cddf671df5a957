/*
 * Drives runs of the program from outside and checks what they show and how they end. Most waits
 * poll through wait_until or the text search over X read-backs, so a test goes on as soon as the
 * screen agrees instead of after a fixed sleep. A usual path waits for the header and the rows,
 * passes the last pause, compares the settled page with the rows computed from the seed, then ends
 * the run and matches its raw wait status with an EndStatus. Rows are timed with the moments
 * before and after each read-back, and waits for a core are allowed for, so that a busy machine is
 * not taken for a slow program. Terminal does the same for a run started from an interactive shell
 * on a pseudo-terminal.
 */
#include "checks.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child.h"
#include "page.h"
#include "watch.h"

using namespace std::chrono_literals;

namespace
{

// The width of the cells a label's start stands in.
constexpr int label_start_width = layout::cell * (sizeof layout::label_start - 1);

} // namespace

bool row_shown_full_screen(const XDisplay &d, int i)
{
    // The label read, not just ink in its place: under Wine, while the mode
    // switches and the page is first drawn, the corner was white and the
    // row's place held ink that was no label, seconds before the row came.
    try {
        // One pixel is enough for the first test, and the label's larger read-back is made only if
        // that pixel is white.
        Frame corner = d.grab(0, 0, 1, 1);
        return corner.px[0] == layout::white &&
               shows_label(d.grab(layout::label_x, row_y(i), label_start_width, layout::cell), 0, 0,
                           i);
    } catch (const std::runtime_error &) {
        return false; // the screen's size is changing
    }
}

ProbeFile::ProbeFile()
{
    // An array of its own and not a literal, as mkstemp writes the name it chose over the six X's.
    // Only the name is wanted, so the descriptor is closed at once while the empty file stays
    // until the destructor.
    char p[] = "/tmp/close-probe-XXXXXX";
    close(mkstemp(p));
    path = p;
}

ProbeFile::~ProbeFile()
{
    unlink(path.c_str());
}

std::vector<std::string> seeded(const XDisplay &x, unsigned seed)
{
    // The seed travels as FIXED_TIME beside the preloaded SHIM; the same number given to
    // expect_page yields the rows to compare with.
    return {"DISPLAY=" + x.name(), std::string("LD_PRELOAD=") + SHIM,
            "FIXED_TIME=" + std::to_string(seed)};
}

::testing::AssertionResult wait_until(const std::string &what, std::chrono::milliseconds timeout,
                                      const std::function<bool()> &done)
{
    auto end = clock_type::now() + timeout;
    for (;;) {
        // The condition is tried before the clock is looked at, so it is tried at least once even
        // with a timeout of 0, and once more after the sleep that runs past the end. A slow
        // condition can therefore stretch the wait beyond its timeout.
        if (done())
            return ::testing::AssertionSuccess();
        if (clock_type::now() > end)
            return ::testing::AssertionFailure()
                   << "waited " << timeout.count() << " ms for " << what;
        std::this_thread::sleep_for(5ms);
    }
}

::testing::AssertionResult wait_for_header(const XDisplay &x, std::chrono::milliseconds timeout,
                                           Origin o, clock_type::time_point *seen,
                                           std::chrono::microseconds step)
{
    using namespace layout;
    // The array's size counts its closing null, which fills no cell on the page.
    int cells = sizeof header - 1;
    auto at = wait_for_text(x, o.x + header_x, o.y + header_y, header, timeout, step, o.window);
    if (!at) {
        // What stands in the header's place goes into the failure message. If even that read-back
        // throws, its reason is put there instead, so the timeout is still reported as a plain
        // failure.
        std::string shows = "?";
        try {
            shows = read_text(x.grab(o.x + header_x, o.y + header_y, cell * cells, cell, o.window),
                              o.x + header_x, o.y + header_y, cells);
        } catch (const std::runtime_error &e) {
            shows = e.what();
        }
        return ::testing::AssertionFailure()
               << "waited " << timeout.count() << " ms for the header; its place shows \"" << shows
               << "\"";
    }
    if (seen)
        *seen = *at;
    return ::testing::AssertionSuccess();
}

// Here x and y are the page's corner in the frame's coordinates, not the label's. Only the common
// start of the labels is compared, so the place alone tells which row it is, and a wrong label in
// the right place still counts as shown.
bool shows_label(const Frame &f, int x, int y, int i)
{
    return read_text(f, x + layout::label_x, y + row_y(i), sizeof layout::label_start - 1) ==
           layout::label_start;
}

::testing::AssertionResult wait_for_row(const XDisplay &x, int i, std::chrono::milliseconds timeout,
                                        Origin o, clock_type::time_point *seen)
{
    auto at = wait_for_text(x, o.x + layout::label_x, o.y + row_y(i), layout::label_start, timeout,
                            2ms, o.window);
    if (!at)
        return ::testing::AssertionFailure() << "waited " << timeout.count() << " ms for row " << i
                                             << "'s reaction label to show";
    if (seen)
        *seen = *at;
    return ::testing::AssertionSuccess();
}

// How long (ms) the threads of process `pid` have waited, in all, for a
// core while ready to run: the second figure of each one's schedstat. A
// thread that draws may wait for another that holds the display, so all
// count.
double waited_for_a_core(int pid)
{
    // Each thread has a folder of its own here; the process's own schedstat would give the main
    // thread's figures alone.
    std::string task = "/proc/" + std::to_string(pid) + "/task";
    double waited = 0;
    std::error_code ec;
    // The error code keeps a process that ends during the walk from throwing: the walk stops and
    // the sum so far is returned, 0 if there was nothing to read. The total can thus fall from one
    // call to the next as threads end.
    for (std::filesystem::directory_iterator it(task, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::istringstream in(read_file(it->path().string() + "/schedstat"));
        // Both start at 0, so a thread whose figures cannot be parsed adds nothing.
        unsigned long long ran = 0, ns = 0;
        in >> ran >> ns;
        // The kernel counts in nanoseconds: 2500000 adds 2.5 ms.
        waited += ns / 1e6;
    }
    return waited;
}

::testing::AssertionResult watch_rows(const XServer &x, std::vector<clock_type::time_point> &seen,
                                      std::chrono::milliseconds timeout, Origin o,
                                      std::vector<clock_type::time_point> *unseen,
                                      const Program *run, std::vector<double> *waited)
{
    seen.assign(rows, {});
    if (unseen)
        unseen->assign(rows, {});
    if (waited)
        waited->assign(rows, 0);
    // The first row not seen yet. Rows are accepted only in order, and all those below this number
    // have their times filled in.
    int next = 0;
    auto end = clock_type::now() + timeout;
    while (next < rows && clock_type::now() < end) {
        // Taken before the read-back, while `now` is taken after it. A row missing from the strip
        // was drawn after `start`, and one in it was drawn before `now`, so the true moment lies
        // between its `unseen` and `seen` times.
        auto start = clock_type::now();
        // One read-back covers the places of all rows, so rows found in it together really stood
        // there at the same time.
        Frame strip =
            x.grab(o.x + layout::label_x, o.y, label_start_width, layout::height, o.window);
        auto now = clock_type::now();
        int fresh = 0;
        while (next + fresh < rows && shows_label(strip, o.x, o.y, next + fresh))
            fresh++;
        // Two new rows in one read-back have no separate times, so no gap between them could be
        // judged. With next at 5 and two fresh rows, the message names rows 5 to 6.
        if (fresh > 1)
            return ::testing::AssertionFailure()
                   << "rows " << next << " to " << next + fresh - 1 << " appeared together";
        if (fresh == 1) {
            // The running totals of the program and of the X server, as either can hold a row up.
            // They are not the waits of this row alone; expect_row_gaps takes the differences.
            if (run && waited)
                (*waited)[next] = waited_for_a_core(run->pid()) + waited_for_a_core(x.pid());
            seen[next++] = now;
        }
        // This read-back did not show the next row (if it showed one, that
        // was the one before).
        if (unseen && next < rows)
            (*unseen)[next] = start;
        // A pause between read-backs, as wait_for_text makes: reading back
        // without one keeps a core and the X server busy, beside the
        // program that draws through that server.
        std::this_thread::sleep_for(2ms);
    }
    if (next < rows)
        return ::testing::AssertionFailure() << "only " << next << " of " << rows
                                             << " rows seen within " << timeout.count() << " ms";
    return ::testing::AssertionSuccess();
}

void expect_row_gaps(const std::vector<clock_type::time_point> &seen,
                     const std::vector<clock_type::time_point> &unseen, double shortest,
                     double longest, const std::vector<double> &waited)
{
    // The lowest gap starts far above any real one so that the first gap replaces it; the others
    // are maxima and start at 0.
    double low = 1e9, high = 0, blind = 0, held = 0;
    for (int i = 1; i < rows; i++) {
        double gap = ms_between(seen[i - 1], seen[i]);
        // The least and the most the gap can have been: row i-1 as late
        // and row i as early as the read-backs allow, and the other way.
        double least = ms_between(seen[i - 1], unseen[i]);
        // If row i-1 was last missing at 990 ms and seen at 1000, and row i last missing at 1195
        // and seen at 1203, the gap seen is 203 ms, but the true one may be anything from 195 to
        // 213.
        double most = ms_between(unseen[i - 1], seen[i]);
        // How late the run's waits for a core can have made either row.
        double late = waited.empty() ? 0 : waited[i] - waited[i < 2 ? 0 : i - 2];
        // The totals in `waited` only make sense as differences, and the one used reaches back two
        // rows, since a delay of row i-1 shortens this gap as surely as a delay of row i lengthens
        // it. Totals of 4, 6 and 15 ms at rows 3, 4 and 5 allow 11 ms for the gap before row 5.
        low = std::min(low, gap);
        high = std::max(high, gap);
        blind = std::max(blind, ms_between(unseen[i], seen[i]));
        held = std::max(held, late);
        // A gap fails only if even its longest possible length, with the delay added, is too
        // short; the check below is its mirror image, with the shortest possible length and the
        // delay taken off.
        EXPECT_GT(most + late, shortest)
            << "between rows " << i - 1 << " and " << i << ": seen " << gap << " ms apart, at most "
            << most << " ms; the run waited " << late << " ms for a core";
        EXPECT_LT(least - late, longest) << "between rows " << i - 1 << " and " << i << ": seen "
                                         << gap << " ms apart, at least " << least
                                         << " ms; the run waited " << late << " ms for a core";
    }
    ::testing::Test::RecordProperty("gaps_ms", std::to_string(low) + ".." + std::to_string(high));
    ::testing::Test::RecordProperty("blind_ms", std::to_string(blind));
    ::testing::Test::RecordProperty("waited_ms", std::to_string(held));
}

// The end of the last pause shows nothing, so the wait for Escape is told
// by two things seen from outside. The pause is 200 ms from the moment its
// row is drawn, which is before it shows; 100 ms more allow for a run that
// is slow to start its pause after drawing. The pause runs in steps that
// all start before its end, and the wait sleeps 10 ms between looks at the
// keyboard: so once the pause is surely over, the next time the main thread
// goes to sleep it is in the wait, with the keyboard buffer of the rows
// already dropped.
namespace
{

::testing::AssertionResult wait_past_the_last_pause(const std::function<long()> &sleeps,
                                                    clock_type::time_point last_row_seen)
{
    std::this_thread::sleep_until(last_row_seen + std::chrono::milliseconds(layout::row_pause_ms) +
                                  100ms);
    // The count to beat is read only after the pause is over. Read earlier, it could be passed by
    // a sleep that belongs to the pause.
    long before = sleeps(), now = before;
    ::testing::AssertionResult slept =
        wait_until("the main thread to sleep again after the last pause", 5s, [&] {
            now = sleeps();
            // A negative count means that the process is gone, which ends the wait at once instead
            // of using up the 5 s.
            return now < 0 || now > before;
        });
    // Looked at before `slept`, which is a success in this case too, because the condition above
    // was met.
    if (now < 0)
        return ::testing::AssertionFailure() << "the run ended before its wait for Escape";
    return slept;
}

} // namespace

::testing::AssertionResult wait_past_the_last_pause(const Program &run,
                                                    clock_type::time_point last_row_seen)
{
    return wait_past_the_last_pause([&] { return run.sleeps(); }, last_row_seen);
}

::testing::AssertionResult wait_past_the_last_pause(pid_t pid, clock_type::time_point last_row_seen)
{
    return wait_past_the_last_pause([&] { return sleeps_of(pid); }, last_row_seen);
}

::testing::AssertionResult wait_for_the_wait(const XDisplay &x, const Program &run, Origin o,
                                             clock_type::time_point *last_row_seen)
{
    clock_type::time_point seen;
    ::testing::AssertionResult shown = wait_for_row(x, rows - 1, 20s, o, &seen);
    if (!shown)
        return shown;
    // Handed over before the second wait, so the caller has the time even if that wait fails.
    if (last_row_seen)
        *last_row_seen = seen;
    return wait_past_the_last_pause(run, seen);
}

const char *name_of(Stage s)
{
    return s == Stage::rows ? "InTheRows" : s == Stage::last_pause ? "InTheLastPause" : "InTheWait";
}

::testing::AssertionResult reach(const XDisplay &x, const Program &run, Stage s, Origin o)
{
    clock_type::time_point seen;
    switch (s) {
    case Stage::rows:
        // Row 10 is well before the last one, so the run is still drawing when this returns.
        return wait_for_row(x, 10, 20s, o);
    case Stage::last_pause: {
        ::testing::AssertionResult shown = wait_for_row(x, rows - 1, 20s, o, &seen);
        // Nothing shows where the run is within the pause; a late look
        // finds it in the wait instead, where every check here expects the
        // same.
        if (shown)
            std::this_thread::sleep_until(seen + 50ms);
        // A row that never showed is reported straight away, without the sleep.
        return shown;
    }
    case Stage::wait:
        return wait_for_the_wait(x, run, o);
    }
    // Reached only with a value outside the enumeration.
    return ::testing::AssertionFailure() << "no such stage";
}

namespace
{

// The page read back once, in its own coordinates.
Frame page_as_it_stands(const XDisplay &x, Origin o)
{
    Frame f = x.grab(o.x, o.y, layout::width, layout::height, o.window);
    // The frame comes back placed where it was grabbed. Moved to 0,0, it can be read with the
    // layout's own coordinates wherever the page lies on the screen.
    f.x = 0;
    f.y = 0;
    return f;
}

// Shorter than a row's pause, so two equal read-backs this far apart do not by themselves prove
// that the page is complete.
constexpr auto settle_gap = 100ms;

} // namespace

// Returns the page once two read-backs in a row have the same pixels. If it keeps changing for 5
// s, the last one is returned as it is, and the caller's comparison decides. A failed read-back
// throws from here, unlike in wait_for_settled_page.
Frame grab_page(const XDisplay &x, Origin o)
{
    Frame last = page_as_it_stands(x, o);
    auto end = clock_type::now() + 5s;
    while (clock_type::now() < end) {
        std::this_thread::sleep_for(settle_gap);
        Frame now = page_as_it_stands(x, o);
        if (now.px == last.px)
            return now;
        last = std::move(now);
    }
    return last;
}

::testing::AssertionResult
wait_for_settled_page(const XDisplay &x, Frame &page, std::chrono::milliseconds timeout,
                      const std::function<std::optional<Origin>()> &where)
{
    // Empty at first, so the first read-back equals nothing and at least two are made.
    Frame last;
    ::testing::AssertionResult settled =
        wait_until("the page's last row, the page the same in two read-backs", timeout, [&] {
            // Asked anew at each try, as the window may not exist yet or may have been replaced by
            // another.
            std::optional<Origin> o = where();
            if (!o)
                return false;
            try {
                page = page_as_it_stands(x, *o);
            } catch (const std::runtime_error &) {
                return false; // its window went meanwhile
            }
            // Compared before `last` is overwritten on the next line; the other way round, every
            // page would equal itself.
            bool same = page.px == last.px;
            last = page;
            // Without this, two equal read-backs within the pause between two rows would pass for
            // the finished page.
            if (!shows_label(page, 0, 0, rows - 1))
                return false;
            // The longer sleep is made only when the page has just changed, so that the next
            // read-back gives it time to change again. When the two agree, the wait is over.
            if (!same)
                std::this_thread::sleep_for(settle_gap);
            return same;
        });
    return settled;
}

void expect_page(const Frame &got, unsigned seed)
{
    expect_page(got, expected_rows(seed));
}

void expect_page(const Frame &got, const std::vector<Row> &want)
{
    // The text is read before the pixels are compared, so a failure names the row and the words
    // that are wrong and not just places on the picture.
    EXPECT_EQ(read_text(got, layout::header_x, layout::header_y, sizeof layout::header - 1),
              layout::header);
    for (int i = 0; i < rows; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(read_text(got, layout::time_x, row_y(i), layout::row_cells), want[i].time);
        std::string label = want[i].label;
        // Read-back text has one character for each cell, blanks included, so the label wanted is
        // filled up with spaces to the same length.
        label.resize(layout::row_cells, ' ');
        EXPECT_EQ(read_text(got, layout::label_x, row_y(i), layout::row_cells), label);
    }
    EXPECT_EQ(differences(got, expected_page(want)), "");
}

// Expects bare line feeds: "a\n" becomes "a\r\n", while a text that already has "\r\n" would get a
// second carriage return.
std::string with_crlf(const std::string &text)
{
    std::string s;
    for (char c : text) {
        if (c == '\n')
            s += '\r';
        s += c;
    }
    return s;
}

// Takes the raw status from waitpid, not an exit code. The signal's short name has no SIG in
// front, as in "killed by TERM".
std::string describe(int st)
{
    if (WIFEXITED(st))
        return "exit status " + std::to_string(WEXITSTATUS(st));
    if (WIFSIGNALED(st))
        return std::string("killed by ") + sigabbrev_np(WTERMSIG(st));
    return "wait status " + std::to_string(st);
}

// An empty status, from a run that has not ended, matches no code; the same holds for the signal
// check below.
bool exited_with(std::optional<int> st, int code)
{
    return st && WIFEXITED(*st) && WEXITSTATUS(*st) == code;
}

bool killed_by(std::optional<int> st, int sig)
{
    return st && WIFSIGNALED(*st) && WTERMSIG(*st) == sig;
}

const char *name_of(Ending e)
{
    switch (e) {
    case Ending::escape:
        return "Escape";
    case Ending::close_button:
        return "CloseButton";
    case Ending::alt_f4:
        return "AltF4";
    case Ending::taskkill:
        return "Taskkill";
    case Ending::end_signals:
        return "EndSignals";
    case Ending::terminal_closed:
        return "TerminalClosed";
    case Ending::connection_killed:
        return "ConnectionKilled";
    case Ending::sigkill:
        return "Sigkill";
    case Ending::crash:
        return "Crash";
    case Ending::display_gone:
        return "DisplayGone";
    case Ending::end_session:
        return "EndOfSession";
    }
    return "";
}

// Either way of ending is enough where both are given: with code 1 and SIGTERM, exit status 1 and
// death by SIGTERM pass, but exit status 0 does not. Without a code, no normal exit passes.
bool EndStatus::matches(int st) const
{
    if (code && WIFEXITED(st) && WEXITSTATUS(st) == *code)
        return true;
    return WIFSIGNALED(st) &&
           std::find(signals.begin(), signals.end(), WTERMSIG(st)) != signals.end();
}

std::string EndStatus::text() const
{
    std::string s = code ? "exit status " + std::to_string(*code) : "";
    // The joining words depend on what is there already: code 1 with SIGHUP and SIGTERM gives
    // "exit status 1 or killed by HUP or TERM", and without the code "killed by HUP or TERM".
    for (std::size_t i = 0; i < signals.size(); i++)
        s += std::string(i           ? " or "
                         : s.empty() ? "killed by "
                                     : " or killed by ") +
             sigabbrev_np(signals[i]);
    return s;
}

EndStatus exit_status(int code)
{
    return {code, {}};
}

// Builds a wanted ending, unlike the function of the same name above, which tests a status; the
// arguments tell them apart.
EndStatus killed_by(std::vector<int> sigs)
{
    return {std::nullopt, std::move(sigs)};
}

EndStatus exit_status_or_killed_by(int code, std::vector<int> sigs)
{
    return {code, std::move(sigs)};
}

// Judges only how the run ended. The caller has already kept the time limit, and an empty status
// tells that it ran out; both figures serve the messages alone.
void expect_status(std::optional<int> st, const EndStatus &want, double after, double within)
{
    if (!st) {
        ADD_FAILURE() << "still running " << within << " ms after it was asked to end; "
                      << want.text() << " expected";
        return;
    }
    ::testing::Test::RecordProperty("ended",
                                    describe(*st) + " after " + std::to_string(after) + " ms");
    EXPECT_TRUE(want.matches(*st)) << describe(*st) << ", not " << want.text();
}

namespace
{

// The most the machine's delay adds to a run's end.
constexpr double most_waited_ms = 10000;

} // namespace

std::optional<int> expect_ended_on_a_loaded_machine(Program &run, const EndStatus &want,
                                                    std::chrono::milliseconds within,
                                                    clock_type::time_point since,
                                                    const std::vector<int> &pids)
{
    // Each process's figure as last read: one that has ended keeps the
    // wait it had.
    std::vector<double> first(pids.size()), last(pids.size());
    for (std::size_t i = 0; i < pids.size(); i++)
        first[i] = last[i] = waited_for_a_core(pids[i]);
    // Their threads wait side by side, so the sum can grow faster than
    // the clock: capped, so that a run that never ends still fails.
    auto waited = [&] {
        double sum = 0;
        for (std::size_t i = 0; i < pids.size(); i++)
            sum += last[i] - first[i];
        // With 3000 ms allowed and two processes that waited 400 and 300 ms more than at the
        // start, the limit is 3700 ms; however large the sum grows, it stays at 13000.
        return std::min(sum, most_waited_ms);
    };
    std::optional<int> st;
    for (;;) {
        // Waited for in short slices, so that the processes' figures are read again while they
        // still exist.
        st = run.wait(10ms);
        if (st)
            break;
        // A figure drops when threads end and is 0 once the process is gone; the larger value
        // keeps the delay already counted.
        for (std::size_t i = 0; i < pids.size(); i++)
            last[i] = std::max(last[i], waited_for_a_core(pids[i]));
        // The deadline is worked out afresh in each round, so it moves out as the delays grow.
        if (clock_type::now() >
            since + within + std::chrono::duration<double, std::milli>(waited()))
            break;
    }
    ::testing::Test::RecordProperty("core_wait_ms", std::to_string(waited()));
    double bound = ms_between(since, since + within) + waited();
    if (!st)
        ADD_FAILURE() << "the run and the processes it waits on waited " << waited()
                      << " ms for a core";
    expect_status(st, want, ms_between(since, clock_type::now()), bound);
    return st;
}

Terminal::Terminal(const std::vector<std::string> &env)
{
    // Makes this process the new parent of orphans below it. When the shell dies before the
    // program, the program's status can then still be collected in wait().
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // O_NOCTTY keeps the test from getting this terminal as its own controlling one, which would
    // expose it to the hang-up meant for the shell. The other side can be opened only once it is
    // granted and unlocked.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pty");
    // The terminal, made the shell's controlling one in its own session.
    int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
    std::vector<std::string> shell_env = preload_by_name(env);
    if (tty < 0)
        throw std::runtime_error("cannot open the pty's terminal");
    // A copy for the child's function, which then needs nothing of this object.
    int pty = master;
    shell = start_child({"/bin/bash", "--norc", "--noprofile", "-i"}, &shell_env, {tty, tty, tty},
                        [pty] {
                            // Has to come first: only the leader of a session without a terminal
                            // can take one as its controlling terminal, which the next call does
                            // with standard input.
                            setsid();
                            ioctl(0, TIOCSCTTY, 0);
                            // If the shell kept a copy of the master side, closing it in the test
                            // would not hang up the terminal.
                            close(pty);
                            // Ignored signals stay ignored across exec, and so would reach the
                            // shell and the program from a test started with, say, SIGHUP ignored.
                            // The mask of blocked signals is passed on in the same way and is
                            // emptied below.
                            for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP})
                                ::signal(sig, SIG_DFL);
                            sigset_t none;
                            sigemptyset(&none);
                            sigprocmask(SIG_SETMASK, &none, nullptr);
                        });
    close(tty);
    // The program's path as one word for the shell, whatever folder the
    // build lies in.
    std::string line = quoted(PROGRAM) + "\n";
    (void)!write(master, line.c_str(), line.size());
}

// Makes one pass over the processes and returns false if the shell has not started the program
// yet, so it has to be called again until it succeeds. wait() needs the number it stores.
bool Terminal::find_program()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto &e : fs::directory_iterator("/proc", ec)) {
        std::string stat = read_file(e.path().string() + "/stat");
        // The command name stands in brackets and may hold spaces and brackets itself, so the
        // fields are counted from the last one: in "42 (a) b) S 17" the state is S and the parent
        // 17.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int ppid = 0;
        char state;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != shell)
            continue;
        // The shell's new child is still bash until it has become the program, so being its child
        // is not enough; the file it runs is compared too.
        if (fs::read_symlink(e.path() / "exe", ec) == fs::canonical(PROGRAM, ec)) {
            program = std::stoi(e.path().filename());
            return true;
        }
    }
    return false;
}

void Terminal::close_terminal()
{
    // With the master side gone, the kernel hangs the terminal up, as when a terminal window is
    // closed. The -1 keeps the destructor from closing a number that may by then belong to another
    // file.
    close(master);
    master = -1;
}

std::optional<int> Terminal::wait(std::chrono::milliseconds t)
{
    std::optional<int> st;
    wait_until("the program's end", t, [&] {
        int s;
        // While the shell lives, the program is its child and not ours, and this fails with
        // ECHILD; the wait goes on until the program has been handed to this process.
        pid_t r = waitpid(program, &s, WNOHANG);
        if (r == program)
            st = s;
        // Collects the shell as well once it has ended, so that it does not stay behind as a
        // zombie.
        waitpid(shell, nullptr, WNOHANG);
        return r == program || (r < 0 && errno != ECHILD);
    });
    return st;
}

Terminal::~Terminal()
{
    if (master >= 0)
        close(master);
    end_child(program, SIGKILL);
    end_child(shell, SIGKILL);
}

void press_escape(const XDisplay &x)
{
    x.press("Escape");
}

void press_alt_f4(const XDisplay &x)
{
    x.press_with("Alt_L", "F4");
}

void switch_with_alt_tab(const XDisplay &x)
{
    x.press_with("Alt_L", "Tab");
}

void click_close_button(const XDisplay &x, unsigned long window)
{
    close_window(x, window);
}

void kill_connection(const XDisplay &x, unsigned long window)
{
    kill_client(x, window);
}

// Each part starts with "; " so that the whole can be hung on to a message, as in "; a window
// 640x480 at 0,0, not shown". It is empty when there are no windows.
std::string described(const std::vector<WindowInfo> &windows)
{
    std::string s;
    for (const WindowInfo &i : windows)
        s += "; a window " + std::to_string(i.w) + "x" + std::to_string(i.h) + " at " +
             std::to_string(i.x) + "," + std::to_string(i.y) + (i.viewable ? "" : ", not shown");
    return s;
}

::testing::AssertionResult give_focus(const XDisplay &x, unsigned long window)
{
    bool given = focused_window(x) != window;
    ::testing::Test::RecordProperty("focus", given ? "given from the taskbar" : "had it");
    if (given)
        activate(x, window);
    // The focus changes some time after it is asked for, so it is polled. A window that had it
    // from the start passes at the first look.
    return wait_until("the focus on the program's window", 5s,
                      [&] { return focused_window(x) == window; });
}

void send_signals(const Program &run, const std::vector<int> &sigs, std::chrono::milliseconds apart)
{
    for (std::size_t i = 0; i < sigs.size(); i++) {
        // The pause comes between signals, not before the first: three signals 50 ms apart take
        // 100 ms. With 0 they are sent back to back.
        if (i && apart.count())
            std::this_thread::sleep_for(apart);
        run.signal(sigs[i]);
    }
}

void expect_one_error_line(const std::string &err)
{
    EXPECT_EQ(err.rfind("Fehler: ", 0), 0u) << err;
    // The first line feed must also be the last character. An empty text would slip through here,
    // as both sides then wrap to the same value, but the check above has failed it already.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
}

void expect_nothing_printed(const Program &run)
{
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "");
}

double ended_after(Program &run, clock_type::time_point since, int st)
{
    // Counted to the end the run itself noted, not to this call, so work done in between does not
    // lengthen it. The run must have ended before.
    double after = ms_between(since, run.ended());
    ::testing::Test::RecordProperty("ended",
                                    describe(st) + " after " + std::to_string(after) + " ms");
    return after;
}

void expect_clean_exit(const XDisplay &x, Program &run)
{
    // The run should be in its wait for Escape by now, as keys pressed during the rows are
    // dropped. Its output is looked at only after its end, when nothing more can be added.
    press_escape(x);
    expect_ended(run, exit_status(0), 3s);
    expect_nothing_printed(run);
}
