// Measures the program and the floor program side by side, each run on its
// own Xvfb, from outside only: the screen (XGetImage), /proc and wait4.
// Runs alternate, program then floor, after one unmeasured pair that warms
// the caches. Then the same over a slow link (slow_link.h), as a thin
// client draws, at each of its delays. Prints Markdown tables of medians
// with min-max, and the goals. It asserts nothing.
//
//   bench [runs [slow-runs [program]]]   runs of each, 20 and 5 unless given
//                              (at least 5; 0 leaves that part out), of this
//                              build's program unless another is given
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "layout.h"
#include "page.h"
#include "program.h"
#include "slow_link.h"
#include "watch.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

using layout::rows;
constexpr double pause_ms = layout::row_pause_ms;
constexpr auto poll_step = 500us;   // between two looks at the screen
constexpr auto settle = 500ms;      // from the last row to the start of the wait window
constexpr auto cpu_window = 2000ms; // CPU share is measured over this much of the wait
constexpr auto press_phase = 1ms;   // from the main thread's wake in the wait to the press
constexpr auto sample_step = 100us; // between two looks at the main thread while it ends
// The system calls rest() and pthread_join() sleep in, as /proc numbers
// them; not every architecture has the plain select().
#ifdef SYS_select
constexpr long select_syscall = SYS_select;
#else
constexpr long select_syscall = SYS_pselect6;
#endif
constexpr long pselect6_syscall = SYS_pselect6, futex_syscall = SYS_futex;
// The slow link's delays, each way, and its goals against the floor.
constexpr std::chrono::milliseconds link_delays[] = {10ms, 25ms};
constexpr double slow_page_goal = 1.02, slow_escape_goal = 0.5;
constexpr auto slow_timeout = 60s;   // for any one thing to show over the slow link
constexpr auto slow_settle = 1000ms; // from the last row to the press of Escape
// The rows keep their time when none lags more than one round trip on the
// link and a step of the program's pause.
constexpr auto lag_allowance = 10ms;

// CPU time of all the process's threads so far, in ns, from the
// scheduler's own per-thread accounts.
double cpu_ns(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return NAN;
    double sum = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns)
            sum += ns;
    }
    closedir(d);
    return sum;
}

// The whole of a small /proc file, read in one go through an open
// descriptor; empty once the thread has gone.
std::string pread_all(int fd)
{
    char buf[512];
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// How many times the scheduler has put the thread on a CPU so far (the
// third field of its schedstat); -1 once it has gone.
long runs_of(int schedstat_fd)
{
    std::istringstream in(pread_all(schedstat_fd));
    double run = 0, wait = 0;
    long count = -1;
    in >> run >> wait >> count;
    return in ? count : -1;
}

// The ids of the process's threads.
std::set<long> threads_of(pid_t pid)
{
    std::set<long> ids;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(std::atol(e->d_name));
        closedir(d);
    }
    return ids;
}

// What a look at the main thread finds it doing, from its /proc syscall
// file.
enum class state {
    other,   // running, or in any other call
    resting, // asleep in the wait loop's step: rest() sleeps in select()
    joining, // joining another thread of the process: glibc's pthread_join
             // waits in futex() on the joined thread's id word, with that id
             // as the value it expects
};

state state_of(int syscall_fd, const std::set<long> &threads)
{
    std::istringstream in(pread_all(syscall_fd));
    long nr = -1;
    std::string addr, op, value;
    if (!(in >> nr))
        return state::other;
    if (nr == select_syscall || nr == pselect6_syscall)
        return state::resting;
    if (nr == futex_syscall && in >> addr >> op >> value &&
        threads.count(std::strtol(value.c_str(), nullptr, 16)) > 0)
        return state::joining;
    return state::other;
}

// Escape pressed at a fixed phase of the program's wait, and the time to
// the end of the process, with what of it went to the library's threads.
struct escape_times {
    double total;  // press to process exit, ms
    double input;  // extra steps of the wait because the key was not read yet, ms
    double joined; // the main thread joining the library's threads, ms
    clock_type::time_point press;
};

// The main thread's schedstat and syscall files in /proc, open while the
// end of the run is timed, and the ids of the process's other threads.
struct main_thread {
    int schedstat = -1, syscall = -1;
    std::set<long> others;

    explicit main_thread(pid_t pid)
    {
        std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
        schedstat = open((task + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
        syscall = open((task + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
        others = threads_of(pid);
        others.erase(pid);
    }
    ~main_thread()
    {
        for (int fd : {schedstat, syscall})
            if (fd >= 0)
                close(fd);
    }
    main_thread(const main_thread &) = delete;
    main_thread &operator=(const main_thread &) = delete;
    bool opened() const
    {
        return schedstat >= 0 && syscall >= 0;
    }
};

// Waits until the main thread, sleeping in its wait loop, has just woken
// for a look at the keyboard, and then `press_phase` more: a press then
// always comes the same time before the next look, instead of anywhere in
// the loop's 10 ms step. The wait loop sleeps 10 ms between looks; a
// change in the count is a look. Looked for tightly, and at real-time
// priority where that is allowed, so that the look is seen within
// microseconds; taken again if this side was held up, so that the press
// would not come at the phase, or the next look came before it.
void wait_for_the_phase(const main_thread &t)
{
    sched_param normal{}, high{};
    high.sched_priority = 1;
    int policy = sched_getscheduler(0);
    sched_getparam(0, &normal);
    bool raised = sched_setscheduler(0, SCHED_FIFO, &high) == 0;
    bool at_phase = false;
    for (int attempt = 0; attempt < 50 && !at_phase; attempt++) {
        long before = runs_of(t.schedstat), look = before;
        auto give_up = clock_type::now() + 1s;
        while ((look = runs_of(t.schedstat)) == before && clock_type::now() < give_up) {
        }
        auto seen = clock_type::now();
        std::this_thread::sleep_for(press_phase);
        at_phase = look != before && runs_of(t.schedstat) == look &&
                   clock_type::now() - seen < press_phase + 500us;
    }
    if (raised)
        sched_setscheduler(0, policy, &normal);
}

// Looks at the main thread every `sample_step` from the press at `press`
// (its schedstat count then `at_press`) until the process has ended,
// adding up the time it is seen in two waits for the library's own
// threads. One: from the first look after the press, it still rests in
// the wait loop, because the library's X thread reads the X server's
// events only every 10 ms and had not yet put the key into key[]. Two: it
// joins another thread of the process (on exit the library joins its
// timer thread, which sleeps in steps of 27.46 ms, and its X thread).
// Nothing if the process does not end within 5 s.
std::optional<escape_times> time_the_end(Program &p, const main_thread &t, long at_press,
                                         clock_type::time_point press)
{
    escape_times r{};
    bool looked = false;          // the main thread has woken since the press
    state last = state::other;    // what the previous look found
    clock_type::time_point since; // when the previous look was
    auto add = [&](clock_type::time_point until) {
        if (last == state::resting)
            r.input += ms_between(since, until);
        if (last == state::joining)
            r.joined += ms_between(since, until);
    };
    auto deadline = press + 5s;
    while (!p.wait(0ms) && clock_type::now() < deadline) {
        auto now = clock_type::now();
        looked = looked || runs_of(t.schedstat) != at_press;
        state seen = state_of(t.syscall, t.others);
        if (!looked && seen == state::resting)
            seen = state::other; // the step before the first look is the press's phase
        add(now);
        last = seen;
        since = now;
        std::this_thread::sleep_for(sample_step);
    }
    if (!p.wait(0ms))
        return std::nullopt;
    add(p.ended()); // the last wait ended after the last look, as the process did
    r.total = ms_between(press, p.ended());
    return r;
}

// Escape pressed at a fixed phase of the program's wait, and the time from
// the press to the end of the process, with what of it went to the
// library's threads. Nothing if the process does not end within 5 s.
std::optional<escape_times> press_escape(const Xvfb &x, Program &p)
{
    main_thread t(p.pid());
    if (!t.opened())
        return std::nullopt;
    wait_for_the_phase(t);
    long at_press = runs_of(t.schedstat);
    auto press = clock_type::now();
    x.tap("Escape");
    std::optional<escape_times> e = time_the_end(p, t, at_press, press);
    if (e)
        e->press = press;
    return e;
}

struct figures {
    double paint;  // exec to header on screen, ms
    double mean;   // mean row interval, ms
    double worst;  // worst |interval - 200 ms|
    double span;   // first row to last row, ms
    double escape; // Escape press to process exit, ms
    double input;  // of which the wait loop's extra steps until the library read the key, ms
    double joined; // of which the main thread joined the library's threads, ms
    double steady; // escape - input - joined, ms
    double cpu;    // share of one core while waiting, %
    double rss;    // peak resident memory, KiB
};

std::optional<figures> measure(const std::string &path)
{
    Xvfb x;
    Program p(path, {"DISPLAY=" + x.name()});
    figures r{};

    auto header =
        wait_for_text(x, layout::header_x, layout::header_y, layout::header, 20s, poll_step);
    if (!header)
        return std::nullopt;
    r.paint = ms_between(p.started(), *header);

    std::vector<clock_type::time_point> seen;
    for (int i = 0; i < rows; i++) {
        auto t = wait_for_text(x, layout::label_x, layout::row_y(i), layout::label_start, 20s,
                               poll_step);
        if (!t)
            return std::nullopt;
        seen.push_back(*t);
    }
    for (int i = 1; i < rows; i++)
        r.worst = std::max(r.worst, std::fabs(ms_between(seen[i - 1], seen[i]) - pause_ms));
    r.span = ms_between(seen.front(), seen.back());
    r.mean = r.span / (rows - 1);

    std::this_thread::sleep_for(settle);
    double c0 = cpu_ns(p.pid());
    auto w0 = clock_type::now();
    std::this_thread::sleep_for(cpu_window);
    double c1 = cpu_ns(p.pid());
    auto w1 = clock_type::now();
    r.cpu = 100 * (c1 - c0) / (ms_between(w0, w1) * 1e6);

    std::optional<escape_times> e = press_escape(x, p);
    std::optional<int> st = p.wait(0ms);
    if (!e || !st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0)
        return std::nullopt;
    r.escape = e->total;
    r.input = e->input;
    r.joined = e->joined;
    r.steady = e->total - e->input - e->joined;
    r.rss = p.usage().ru_maxrss;
    return r;
}

// Whether the screen shows the whole empty page, header and all, but for
// the strips the rows take, which may have begun to show.
bool shows_empty_page(const Xvfb &x)
{
    static const Frame want = expected_page({});
    Frame got = x.grab();
    for (int y = 0; y < want.h; y++) {
        bool in_row = y >= layout::row_y(0) && y < layout::row_y(rows) &&
                      (y - layout::row_y(0)) % layout::row_step < layout::cell;
        for (int i = 0; i < want.w && !in_row; i++)
            if (got.at(i, y) != want.at(i, y))
                return false;
    }
    return true;
}

struct slow_figures {
    double page;   // start to the whole first page on the screen, ms
    double lag;    // the rows' worst lag behind their due times, ms
    double escape; // Escape press to process exit, ms
    double start_replies, row_replies, exit_replies; // the server's replies in each part
    int connections;
    std::string start_requests, exit_requests; // the requests replied to, counted
};

// One run over a slow link that holds back each direction by `delay`.
// The screen is read and the key pressed on this side's own connection to
// the server, straight, not over the link.
std::optional<slow_figures> measure_slow(const std::string &path, std::chrono::milliseconds delay)
{
    Xvfb x;
    SlowLink link(x.name(), delay);
    Program p(path, {"DISPLAY=" + link.name()});
    slow_figures r{};

    // The header is drawn after the page's fill, on the same connection, so
    // it shows last.
    auto header = wait_for_text(x, layout::header_x, layout::header_y, layout::header, slow_timeout,
                                poll_step);
    if (!header || !shows_empty_page(x))
        return std::nullopt;
    r.page = ms_between(p.started(), *header);

    std::vector<clock_type::time_point> seen;
    for (int i = 0; i < rows; i++) {
        auto t = wait_for_text(x, layout::label_x, layout::row_y(i), layout::label_start,
                               slow_timeout, poll_step);
        if (!t)
            return std::nullopt;
        seen.push_back(*t);
        r.lag = std::max(r.lag, ms_between(seen.front(), *t) - pause_ms * i);
    }

    // A key that changes nothing, first: the first key from XTest's own
    // keyboard makes the server tell every client of a new keyboard, which
    // each then reads again over the link, three round trips that a user's
    // keyboard, the server's own from the start, never costs.
    x.tap("Shift_L");
    std::this_thread::sleep_for(slow_settle);
    auto before_press = clock_type::now();
    std::optional<escape_times> e = press_escape(x, p);
    std::optional<int> st = p.wait(0ms);
    if (!e || !st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0)
        return std::nullopt;
    r.escape = e->total;

    std::vector<Reply> replies = link.replies();
    auto press = e->press;
    r.start_replies = count_between(replies, p.started(), *header);
    r.row_replies = count_between(replies, *header, before_press);
    r.exit_replies = count_between(replies, press, p.ended());
    r.start_requests = count_by_request(replies, p.started(), *header);
    r.exit_requests = count_by_request(replies, press, p.ended());
    r.connections = link.connections();
    return r;
}

struct spread {
    double median, min, max;
};

spread spread_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

std::string cell(const spread &s, int decimals)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.*f (%.*f–%.*f)", decimals, s.median, decimals, s.min,
                  decimals, s.max);
    return buf;
}

struct figure {
    const char *name;
    double figures::*field;
    int decimals;
    bool near_floor; // the goal is at most 1.1 x the floor
    bool compared;   // false for a part of the figure above, given without a ratio
};

constexpr figure table[] = {
    {"first paint: exec to header on screen (ms)", &figures::paint, 1, true, true},
    {"row interval, mean (ms)", &figures::mean, 2, false, true},
    {"row interval, worst \\|Δ − 200 ms\\| (ms)", &figures::worst, 1, false, true},
    {"span of the 35 intervals (ms; 7000 due)", &figures::span, 1, false, true},
    {"Escape press to process exit (ms)", &figures::escape, 1, false, true},
    {"of which waiting for the library's X thread to read the key (ms)", &figures::input, 1, false,
     false},
    {"of which joining the library's threads on exit (ms)", &figures::joined, 1, false, false},
    {"Escape press to process exit, less those waits (ms)", &figures::steady, 1, true, true},
    {"CPU share of one core while waiting (%)", &figures::cpu, 2, true, true},
    {"peak resident memory (KiB)", &figures::rss, 0, true, true},
};

// The runs on a local Xvfb and their table.
int bench_local(int runs, const std::string &program, const std::string &floor)
{

    std::vector<figures> ours, base;
    for (int k = -1; k < runs; k++) {
        for (const std::string *path : {&program, &floor}) {
            std::fprintf(stderr, "\r%s run %d of %d ", path == &program ? "program" : "floor  ",
                         k + 1, runs);
            std::optional<figures> f = measure(*path);
            if (!f) {
                std::fprintf(stderr, "\nbench: %s did not show its page and end on Escape\n",
                             path->c_str());
                return 1;
            }
            if (k >= 0)
                (path == &program ? ours : base).push_back(*f);
        }
    }
    std::fprintf(stderr, "\n");

    std::printf("| figure | program | floor | ratio |\n|---|---|---|---|\n");
    std::vector<spread> ratios;
    for (const figure &g : table) {
        std::vector<double> a, b, q;
        for (int k = 0; k < runs; k++) {
            a.push_back(ours[k].*g.field);
            b.push_back(base[k].*g.field);
            q.push_back(a.back() / b.back()); // each program run against the floor run next to it
        }
        ratios.push_back(spread_of(q));
        std::printf("| %s | %s | %s | %s |\n", g.name, cell(spread_of(a), g.decimals).c_str(),
                    cell(spread_of(b), g.decimals).c_str(),
                    g.compared ? cell(ratios.back(), 3).c_str() : "–");
    }
    std::printf("\nMedian (min–max) of %d runs of each, alternating; ratio = program run / the "
                "floor run after it.\n\n",
                runs);

    auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("Goals:\n");
    for (size_t i = 0; i < std::size(table); i++)
        if (table[i].near_floor)
            std::printf("- %s: at most 1.1 × the floor: %.3f, %s\n", table[i].name,
                        ratios[i].median, verdict(ratios[i].median <= 1.1));
    std::vector<double> worst, span;
    for (const figures &f : ours) {
        worst.push_back(f.worst);
        span.push_back(f.span);
    }
    spread w = spread_of(worst), s = spread_of(span);
    std::printf("- worst row interval deviation at most 15 ms: %.1f ms at most, %s\n", w.max,
                verdict(w.max <= 15));
    std::printf("- span within 7000 ± 35 ms: %.1f–%.1f ms, %s\n", s.min, s.max,
                verdict(s.min >= 6965 && s.max <= 7035));
    return 0;
}

struct slow_figure {
    const char *name;
    double slow_figures::*field;
    int decimals;
};

constexpr slow_figure slow_table[] = {
    {"first page: start to the whole empty page on screen (ms)", &slow_figures::page, 0},
    {"Escape press to process exit (ms)", &slow_figures::escape, 0},
    {"rows' worst lag behind their due times (ms)", &slow_figures::lag, 0},
    {"server replies before the first page", &slow_figures::start_replies, 0},
    {"server replies while the rows are drawn", &slow_figures::row_replies, 0},
    {"server replies from Escape to exit", &slow_figures::exit_replies, 0},
};

// The runs over the slow link, at each delay, and their table.
int bench_slow(int runs, const std::string &program, const std::string &floor)
{
    std::printf("\n## Over a slow link\n\n");
    for (std::chrono::milliseconds delay : link_delays) {
        std::vector<slow_figures> ours, base;
        for (int k = -1; k < runs; k++) {
            for (const std::string *path : {&program, &floor}) {
                std::fprintf(stderr, "\r%s over %d ms run %d of %d ",
                             path == &program ? "program" : "floor  ", int(delay.count()), k + 1,
                             runs);
                std::optional<slow_figures> f = measure_slow(*path, delay);
                if (!f) {
                    std::fprintf(stderr,
                                 "\nbench: %s did not show its page and end on Escape over the "
                                 "slow link\n",
                                 path->c_str());
                    return 1;
                }
                if (k >= 0)
                    (path == &program ? ours : base).push_back(*f);
            }
        }
        std::fprintf(stderr, "\n");
        std::printf("Delay %d ms each way:\n\n| figure | program | floor | ratio |\n"
                    "|---|---|---|---|\n",
                    int(delay.count()));
        std::vector<spread> ratios, mine;
        for (const slow_figure &g : slow_table) {
            std::vector<double> a, b, q;
            for (int k = 0; k < runs; k++) {
                a.push_back(ours[k].*g.field);
                b.push_back(base[k].*g.field);
                q.push_back(a.back() / b.back());
            }
            ratios.push_back(spread_of(q));
            mine.push_back(spread_of(a));
            std::printf("| %s | %s | %s | %s |\n", g.name, cell(mine.back(), g.decimals).c_str(),
                        cell(spread_of(b), g.decimals).c_str(), cell(ratios.back(), 3).c_str());
        }
        auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
        std::printf("\nGoals at %d ms:\n", int(delay.count()));
        std::printf("- first page: at most %.2f × the floor: %.3f, %s\n", slow_page_goal,
                    ratios[0].median, verdict(ratios[0].median <= slow_page_goal));
        std::printf("- Escape press to process exit: at most %.2f × the floor: %.3f, %s\n",
                    slow_escape_goal, ratios[1].median,
                    verdict(ratios[1].median <= slow_escape_goal));
        double lag_goal = 2 * delay.count() + lag_allowance.count();
        std::printf("- rows' worst lag at most one round trip and %d ms, %.0f ms: %.0f ms, %s\n",
                    int(lag_allowance.count()), lag_goal, mine[2].median,
                    verdict(mine[2].median <= lag_goal));
        std::printf("\nReplies in the first run of each (connections: program %d, floor %d):\n",
                    ours[0].connections, base[0].connections);
        std::printf("- program, before the first page: %s\n", ours[0].start_requests.c_str());
        std::printf("- floor, before the first page: %s\n", base[0].start_requests.c_str());
        std::printf("- program, from Escape to exit: %s\n", ours[0].exit_requests.c_str());
        std::printf("- floor, from Escape to exit: %s\n\n", base[0].exit_requests.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    int slow_runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if ((runs != 0 && runs < 5) || (slow_runs != 0 && slow_runs < 5)) {
        std::fprintf(stderr, "bench: at least 5 runs of each, or 0\n");
        return 2;
    }
    // Another build of the program may be measured against the same floor.
    const std::string program = argc > 3 ? argv[3] : PROGRAM, floor = FLOOR;
    if (runs > 0 && bench_local(runs, program, floor) != 0)
        return 1;
    if (slow_runs > 0 && bench_slow(slow_runs, program, floor) != 0)
        return 1;
    return 0;
}
