// Measures the program and the floor program side by side, each run on its
// own Xvfb, from outside only: the screen (XGetImage), /proc and wait4.
// Runs alternate, program then floor, after one unmeasured pair that warms
// the caches. Prints a Markdown table of medians with min-max, and the
// goals. It asserts nothing.
//
//   bench [runs]     runs of each, 20 unless given (at least 5)
#include <dirent.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "page.h"
#include "program.h"
#include "watch.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

constexpr int rows = 36;
constexpr double pause_ms = 200;
constexpr auto poll_step = 500us;   // between two looks at the screen
constexpr auto settle = 500ms;      // from the last row to the start of the wait window
constexpr auto cpu_window = 2000ms; // CPU share is measured over this much of the wait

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

struct figures {
    double paint;  // exec to header on screen, ms
    double mean;   // mean row interval, ms
    double worst;  // worst |interval - 200 ms|
    double span;   // first row to last row, ms
    double escape; // Escape press to process exit, ms
    double cpu;    // share of one core while waiting, %
    double rss;    // peak resident memory, KiB
};

std::optional<figures> measure(const std::string &path)
{
    Xvfb x;
    Program p(path, {"DISPLAY=" + x.name()});
    figures r{};

    auto header = wait_for_text(x, 30, 30, header_text, 20s, poll_step);
    if (!header)
        return std::nullopt;
    r.paint = ms_between(p.started(), *header);

    std::vector<clock_type::time_point> seen;
    for (int i = 0; i < rows; i++) {
        auto t = wait_for_text(x, 600, 60 + 20 * i, "Es", 20s, poll_step);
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

    auto press = clock_type::now();
    x.tap("Escape");
    std::optional<int> st = p.wait(5s);
    if (!st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0)
        return std::nullopt;
    r.escape = ms_between(press, p.ended());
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
};

constexpr figure table[] = {
    {"first paint: exec to header on screen (ms)", &figures::paint, 1, true},
    {"row interval, mean (ms)", &figures::mean, 2, false},
    {"row interval, worst \\|Δ − 200 ms\\| (ms)", &figures::worst, 1, false},
    {"span of the 35 intervals (ms; 7000 due)", &figures::span, 1, false},
    {"Escape press to process exit (ms)", &figures::escape, 1, true},
    {"CPU share of one core while waiting (%)", &figures::cpu, 2, true},
    {"peak resident memory (KiB)", &figures::rss, 0, true},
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
                    cell(spread_of(b), g.decimals).c_str(), cell(ratios.back(), 3).c_str());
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
