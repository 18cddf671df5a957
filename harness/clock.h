// The clock the harness measures with, on both sides of a run: the X
// server's screen and the program's process.
#ifndef CLOCK_H
#define CLOCK_H

#include <chrono>

using clock_type = std::chrono::steady_clock;

// Milliseconds from a to b.
inline double ms_between(clock_type::time_point a, clock_type::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

#endif
