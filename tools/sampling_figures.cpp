// Writes the figures of the sampling picture (docs/sampling.png): what the
// program's sampling unit draws for a fixed seed, as a text file that
// gnuplot reads (tools/sampling.gp) and a reader can check by eye.
//
//   sampling_figures OUT.dat
//
// After std::srand(seed) it draws events as the page draws its rows: for
// each, sample_waiting_time() and then sample_reaction(). The waiting times
// are counted in bins of equal width from 0 up to past the longest time the
// unit can give, so that no draw falls outside; the tool fails if one does.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sampling.h"

namespace
{

// The seed of the page picture docs/page.png (2025-12-18 14:00 UTC), so that
// the first 36 events here are the 36 rows shown there.
constexpr unsigned seed = 1766066400;
constexpr int events = 100000;
constexpr double bin_width = 0.01;

struct figures {
    std::vector<long> bins;
    long reactions[2] = {0, 0};
    double mean = 0;
    double longest = 0;
};

// The longest waiting time the unit gives: the remainder 1, r = 0.0001.
int bin_count()
{
    return static_cast<int>(std::floor(waiting_time(1) / bin_width)) + 1;
}

// The mean waiting time over the remainders 0 ... 9999 of rand() % 10000.
double unit_mean()
{
    double sum = 0;
    for (int k = 0; k < 10000; k++)
        sum += waiting_time(k);
    return sum / 10000;
}

bool draw(figures &f)
{
    f.bins.assign(bin_count(), 0);
    std::srand(seed);
    double sum = 0;
    for (int i = 0; i < events; i++) {
        double t = sample_waiting_time();
        int n = sample_reaction();
        long bin = static_cast<long>(std::floor(t / bin_width));
        if (!(t >= 0) || bin >= static_cast<long>(f.bins.size())) {
            std::fprintf(stderr, "sampling_figures: waiting time %g lies outside 0 ... %g\n", t,
                         f.bins.size() * bin_width);
            return false;
        }
        if (n != 1 && n != 2) {
            std::fprintf(stderr, "sampling_figures: reaction %d is neither 1 nor 2\n", n);
            return false;
        }
        f.bins[bin]++;
        f.reactions[n - 1]++;
        sum += t;
        if (t > f.longest)
            f.longest = t;
    }
    f.mean = sum / events;
    return true;
}

bool write(const figures &f, std::FILE *out)
{
    long total = 0;
    for (long c : f.bins)
        total += c;
    const double width = f.bins.size() * bin_width;
    bool ok =
        std::fprintf(out,
                     "# What the program's sampling unit (src/sampling.cpp) draws: %d events,\n"
                     "# each a waiting time from sample_waiting_time() and then a reaction from\n"
                     "# sample_reaction(), as the page draws its rows, after std::srand(%u).\n"
                     "# That is the seed of docs/page.png: its 36 rows are the first 36 events.\n"
                     "# Written by tools/sampling_figures, drawn by tools/sampling.gp into\n"
                     "# docs/sampling.png; tools/sampling-plot.sh does both, and ./test.sh\n"
                     "# checks that this file is what the unit draws now.\n"
                     "#\n"
                     "# The model: propensities a1 = %d and a2 = %d, a = a1 + a2 = %d. Waiting\n"
                     "# times have the density a*exp(-a*t) and the mean 1/a = %.6f; reaction 1\n"
                     "# has the share a1/a = %.4f, reaction 2 a2/a = %.4f. The unit's 10000\n"
                     "# equally likely remainders give the mean %.6f (r stops at 0.0001).\n"
                     "\n"
                     "# Block 0, the run. mean: the mean of the %d waiting times.\n"
                     "# seed      events  a1  a2  mean\n"
                     "%u  %d  %d  %d  %.6f\n",
                     events, seed, a1, a2, a, 1.0 / a, double(a1) / a, double(a2) / a, unit_mean(),
                     events, seed, events, a1, a2, f.mean) > 0;
    ok =
        ok && std::fprintf(out,
                           "\n\n"
                           "# Block 1, the waiting times in %zu bins [from, to) of width %.2f.\n"
                           "# The longest time drawn is %.5f, the longest the unit can give\n"
                           "# (r = 0.0001) %.5f; the remainder 0 stands for r = 1, the time 0, in\n"
                           "# the first bin. All %ld times lie in 0 ... %.2f.\n"
                           "# density = count / (events * width), to compare with a*exp(-a*t).\n"
                           "# from  to    count  density\n",
                           f.bins.size(), bin_width, f.longest, waiting_time(1), total, width) > 0;
    for (size_t i = 0; ok && i < f.bins.size(); i++)
        ok = std::fprintf(out, "%.2f  %.2f  %5ld  %7.4f\n", i * bin_width, (i + 1) * bin_width,
                          f.bins[i], f.bins[i] / (double(events) * bin_width)) > 0;
    ok = ok &&
         std::fprintf(out,
                      "\n\n"
                      "# Block 2, the reactions. share = count / events, target = a1/a, a2/a.\n"
                      "# reaction  count  share   target\n"
                      "1  %6ld  %.4f  %.4f\n"
                      "2  %6ld  %.4f  %.4f\n",
                      f.reactions[0], f.reactions[0] / double(events), double(a1) / a,
                      f.reactions[1], f.reactions[1] / double(events), double(a2) / a) > 0;
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sampling_figures OUT.dat\n");
        return 2;
    }
    figures f;
    if (!draw(f))
        return 1;
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = write(f, out);
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "sampling_figures: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
