// One step of Gillespie's direct method for two reaction channels with
// fixed propensities: the waiting time until the next event and which
// reaction it is. Both draws come from the standard library's rand().
#ifndef SAMPLING_H
#define SAMPLING_H

constexpr int a1 = 25;     // propensity of reaction 1
constexpr int a2 = 5;      // propensity of reaction 2
constexpr int a = a1 + a2; // total propensity

constexpr int grid = 10000; // r takes the values k / grid

// The grid point k for one value v of a rand() whose largest value is
// `max`. A 15-bit rand() (max 32767, as in Windows' C library) would give
// the remainders 0 ... 2767 four times in 32768 and the rest three times,
// piling short r, and so long waiting times, at the low end; there v is
// scaled, so that each k has three or four of the values, spread evenly.
// A wider rand() (glibc's max is 2^31 - 1) keeps the remainder, whose
// unevenness is below 5e-6, so a seed gives the same events as always.
constexpr int grid_point(int v, int max)
{
    return max == 32767 ? v * grid / (max + 1) : v % grid;
}

// Waiting time for the grid point k. A k of 0 stands for 10000, so that r
// lies in (0, 1] and the time is finite.
double waiting_time(int k);

// Reaction for the draw n = rand() mod 6: 0 to 4 give 1, 5 gives 2.
int reaction(int n);

// Each consumes exactly one value of rand(); the waiting time's k is
// grid_point(rand(), RAND_MAX).
double sample_waiting_time();
int sample_reaction();

#endif
