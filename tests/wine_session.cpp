/*
 * Drives one program under Wine on a private X server, checks what it shows, and can hold a single
 * thread of it still from a child process. A test calls start, then wait_for_first_row, which
 * leaves the window in page and the clock in first_row; expect_the_page needs both, together with
 * started, to pick the second whose page it compares. The taskkill and end_session methods wait
 * for the tool alone, so the caller still has to check that the run ended. ThreadHold forks a
 * tracer that tells of the stop through a pipe and of the outcome through its exit code.
 */
#include "wine_session.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "child.h"
#include "page.h"

using namespace std::chrono_literals;

Session::Session(int w, int h) : x(w, h), wine(WINE_ROOT) {}

Session::~Session()
{
    if (::testing::Test::HasFailure())
        report();
    else if (std::string err = wine.session_err(); !err.empty())
        // Wine's own lines, not the run's: kept in the test's output.
        std::fprintf(stderr, "the session's own processes wrote on their standard error:\n%s",
                     err.c_str());
    run.reset();
}

void Session::report() const
{
    // The X side first, as it was when the case gave up: the backtraces
    // take seconds.
    char id[32];
    std::string r = "the X server " + x.name() + ": the focus on ";
    // The buffer is large enough: "0x", 16 hex digits of a 64-bit id and the ending zero take 19
    // of its 32 bytes.
    std::snprintf(id, sizeof id, "0x%lx", focused_window(x));
    r += id;
    r += ", the keyboard ";
    // The grab is only a probe for another client's grab, so it is given up at once.
    if (x.grab_keyboard()) {
        x.ungrab_keyboard();
        r += "can be grabbed";
    } else
        r += "cannot be grabbed (another client holds it)";
    r += "\n";
    for (const WindowInfo &w : find_windows(x, title)) {
        std::snprintf(id, sizeof id, "0x%lx", w.id);
        r += std::string("the program's window ") + id + ", " + std::to_string(w.w) + "x" +
             std::to_string(w.h) + " at " + std::to_string(w.x) + "," + std::to_string(w.y) +
             (w.viewable ? ", shown" : ", not shown") + ":\n";
        r += output_of("xprop -display " + x.name() + " -id " + id +
                           " WM_STATE _NET_WM_STATE WM_TRANSIENT_FOR",
                       10);
    }
    r += output_of("xwininfo -display " + x.name() + " -root -tree", 10);
    r += wine.report(x.name());
    r += "the standard error of the session's own processes:\n" + wine.session_err();
    std::fprintf(stderr, "--- the session when the case failed ---\n%s--- end ---\n", r.c_str());
}

void Session::start(const std::string &exe)
{
    // The session's own processes first, so that the run's standard error
    // holds the run's own lines alone.
    wine.start_session(x.name());
    // Read after the session is up, which may take a while, and before the program starts:
    // second_of searches from here, so an earlier reading would only widen its range.
    started = static_cast<unsigned>(std::time(nullptr));
    run = wine.start_exe(x.name(), exe);
}

::testing::AssertionResult Session::wait_for_window()
{
    std::vector<WindowInfo> seen;
    ::testing::AssertionResult found = wait_until("a 1024x768 window of the program", 30s, [&] {
        seen = find_windows(x, title);
        // Where several windows match, the last one is kept. A page found by an earlier call still
        // counts, as nothing clears it here.
        for (const WindowInfo &i : seen)
            if (i.viewable && i.w == layout::width && i.h == layout::height)
                page = {0, 0, i.id};
        return page.window != 0;
    });
    if (!found)
        found << described(seen);
    return found;
}

::testing::AssertionResult Session::wait_for_first_row()
{
    ::testing::AssertionResult shown = wait_for_window();
    if (shown)
        shown = wait_for_row(x, 0, 30s, page);
    // Read after the row was seen, so that it is no earlier than the second the program started
    // with; second_of takes it as its upper end.
    first_row = static_cast<unsigned>(std::time(nullptr));
    if (!shown)
        return shown;
    return focus(page.window);
}

::testing::AssertionResult Session::focus(unsigned long window)
{
    return give_focus(x, window);
}

std::vector<WindowInfo> Session::shown() const
{
    return shown_windows(x, title);
}

::testing::AssertionResult Session::wait_for_box(WindowInfo &box, std::chrono::milliseconds timeout)
{
    unsigned long last = 0;
    std::vector<WindowInfo> seen;
    Size screen = x.size();
    ::testing::AssertionResult found = wait_until(
        "one window titled " + std::string(title) + ", the same in two looks", timeout, [&] {
            seen = shown();
            bool one = seen.size() == 1 && seen[0].w < screen.w && seen[0].h < screen.h;
            // Zero stands for no window or more than one, and never counts as a match. Looks that
            // find ids 5, none, 5 and 5 succeed at the fourth, since the gap resets what was last
            // seen.
            unsigned long now = one ? seen[0].id : 0;
            bool same = now && now == last;
            last = now;
            if (same)
                box = seen[0];
            else
                std::this_thread::sleep_for(100ms);
            return same;
        });
    if (!found)
        found << described(seen);
    return found;
}

namespace
{

::testing::AssertionResult ended_with_zero(std::optional<int> tool, const char *what)
{
    // An empty result means the time ran out; it must be ruled out before the status is read
    // below.
    if (!tool)
        return ::testing::AssertionFailure() << what << " still runs after 20 s";
    if (!exited_with(tool, 0))
        return ::testing::AssertionFailure() << what << ": " << describe(*tool);
    return ::testing::AssertionSuccess();
}

} // namespace

::testing::AssertionResult Session::taskkill()
{
    return ended_with_zero(wine.run({"wine", "taskkill", "/im", "gillespie.exe"}, x.name(), 20s),
                           "taskkill");
}

::testing::AssertionResult Session::end_session()
{
    return ended_with_zero(wine.end_session(x.name(), 20s), "wineboot --end-session");
}

unsigned Session::second_of(const Frame &page) const
{
    unsigned found = 0;
    // With started at 100 and first_row at 103 this tries 99 to 103 and stops at the first match.
    // Before a start and a first row the range is empty and the result is 0.
    for (unsigned s = started - 1; s <= first_row && !found; s++) {
        std::vector<Row> want = expected_windows_rows(s);
        if (read_text(page, layout::time_x, row_y(0), layout::row_cells) == want[0].time &&
            read_text(page, layout::time_x, row_y(1), layout::row_cells) == want[1].time)
            found = s;
    }
    ::testing::Test::RecordProperty("seconds", std::to_string(started - 1) + ".." +
                                                   std::to_string(first_row) + ": " +
                                                   std::to_string(found));
    return found;
}

void Session::expect_the_page() const
{
    // One grab serves both the search for the second and the comparison, so both judge the same
    // picture.
    Frame got = grab_page(x, page);
    unsigned second = second_of(got);
    EXPECT_NE(second, 0u) << "the page of no second from " << started - 1 << " to " << first_row;
    // Where no second matched, the page of the starting second is compared anyway, to show where
    // the pixels differ.
    expect_page(got, expected_windows_rows(second ? second : started));
}

void Session::expect_the_installed_program_to_show_the_page(const std::string &exe)
{
    start(exe);
    // Looks for the path in the command lines of the prefix's processes, not at the run's own
    // state.
    auto running = [&] { return commands(wine.processes()).find(exe) != std::string::npos; };
    EXPECT_TRUE(wait_until("the installed program to run", 30s, running))
        << commands(wine.processes());
    // The page is read inside the program's window of its size, which is
    // full screen.
    ASSERT_TRUE(wait_for_window());
    EXPECT_TRUE(wait_for_header(x, 30s, page));
    EXPECT_TRUE(wait_for_row(x, rows - 1, 30s, page));
    EXPECT_TRUE(focus(page.window));
    x.key("Escape", true);
    expect_ended(*run, exit_status(0), 10s);
    x.key("Escape", false);
}

std::string commands(const std::vector<int> &pids)
{
    std::string s;
    for (int pid : pids) {
        std::string c = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        // The kernel separates the arguments with zero bytes, which would cut the text short when
        // printed as a C string.
        for (char &ch : c)
            if (ch == '\0')
                ch = ' ';
        s += "  " + std::to_string(pid) + ": " + c + "\n";
    }
    return s;
}

namespace
{

[[noreturn]] void done(ThreadHold::Outcome o)
{
    // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers, which the fork copied
    // from the test process.
    _exit(static_cast<int>(o));
}

// In the child that holds the thread: only calls that are safe after a
// fork. Its exit code is the outcome's.
[[noreturn]] void hold(pid_t tid, std::chrono::milliseconds how_long, int told)
{
    // Seizing attaches without stopping; the interrupt then stops this one thread, and its
    // process's others run on.
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0 ||
        ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0)
        done(ThreadHold::Outcome::not_held);
    int st = 0;
    if (waitpid(tid, &st, __WALL) != tid || !WIFSTOPPED(st))
        done(ThreadHold::Outcome::process_ended);
    // A signal that stopped it first is handed on when it is let go.
    int pending = (st >> 16) == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(st);
    // Sent only after the stop is confirmed, as the constructor returns on this byte.
    if (write(told, "h", 1) != 1)
        done(ThreadHold::Outcome::not_held);
    timespec now, end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long ns = end.tv_nsec + std::chrono::nanoseconds(how_long).count();
    // Carries whole seconds over: 800000000 ns plus a hold of 3.5 s is 4300000000 ns, which adds 4
    // s and leaves 300000000 ns.
    end.tv_sec += ns / 1000000000;
    end.tv_nsec = ns % 1000000000;
    for (;;) {
        // Polled without blocking, so that the end of the thread is noticed during the hold and
        // not taken for a full one.
        pid_t r = waitpid(tid, &st, __WALL | WNOHANG);
        if (r == tid && (WIFEXITED(st) || WIFSIGNALED(st)))
            done(ThreadHold::Outcome::process_ended);
        if (r < 0)
            done(ThreadHold::Outcome::process_ended);
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec))
            break;
        // Steps of 5 ms, so the hold may run over by about that much.
        timespec step{0, 5000000};
        nanosleep(&step, nullptr);
    }
    // The last argument is the signal to deliver on release, 0 for none.
    if (ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void *>(static_cast<long>(pending))) !=
        0)
        done(ThreadHold::Outcome::process_ended);
    done(ThreadHold::Outcome::let_go);
}

} // namespace

ThreadHold::ThreadHold(pid_t tid, std::chrono::milliseconds how_long)
{
    int p[2];
    if (pipe(p) != 0)
        throw std::runtime_error("pipe");
    child_ = fork();
    if (child_ < 0)
        throw std::runtime_error("fork");
    if (child_ == 0) {
        close(p[0]);
        hold(tid, how_long, p[1]);
    }
    // The parent's copy of the write end must be closed first: otherwise the read below would wait
    // forever if the child ended without writing.
    close(p[1]);
    char c;
    // One byte means the thread is stopped; end of file means the child gave up before that.
    held_ = read(p[0], &c, 1) == 1;
    close(p[0]);
}

ThreadHold::~ThreadHold()
{
    // Blocks for what is left of the hold and reaps the child, unless let_go already did.
    outcome();
}

::testing::AssertionResult ThreadHold::let_go()
{
    switch (outcome()) {
    case Outcome::let_go:
        return ::testing::AssertionSuccess();
    case Outcome::process_ended:
        return ::testing::AssertionFailure() << "the run was ended while its main thread was held";
    default:
        return ::testing::AssertionFailure() << "the main thread was not held";
    }
}

ThreadHold::Outcome ThreadHold::outcome()
{
    // A child can be reaped only once, so the first answer is kept for let_go and the destructor.
    if (outcome_)
        return *outcome_;
    int st = 0;
    while (waitpid(child_, &st, 0) < 0 && errno == EINTR) {
    }
    // A tracer killed by a signal has no exit code to read and counts as not_held.
    outcome_ = WIFEXITED(st) ? static_cast<Outcome>(WEXITSTATUS(st)) : Outcome::not_held;
    return *outcome_;
}
