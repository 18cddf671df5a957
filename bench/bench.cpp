// Measures the program and the floor program side by side, each run on its
// own Xvfb, from outside only: the screen (XGetImage), /proc and wait4.
// Runs alternate, program then floor, after one unmeasured pair that warms
// the caches. Prints a Markdown table of medians with min-max, and the
// goals. It asserts nothing.
//
//   bench [runs]     runs of each, 20 unless given (at least 5)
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
    return time_the_end(p, t, at_press, press);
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

} // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs < 5) {
        std::fprintf(stderr, "bench: at least 5 runs of each\n");
        return 2;
    }
    const std::string program = PROGRAM, floor = FLOOR;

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
