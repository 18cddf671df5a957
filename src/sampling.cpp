#include "sampling.h"

#include <cmath>
#include <cstdlib>

double waiting_time(int k)
{
    // r = 0 would make ln(1/r) infinite; k = 0 stands for r = 1.
    if (k == 0)
        k = grid;
    // r on the grid 0.0001 ... 1, divided in double and kept in single precision.
    float r = static_cast<float>(k / double(grid));
    return (1.0 / a) * std::log(1.0 / r);
}

int reaction(int n)
{
    return n <= 4 ? 1 : 2;
}

double sample_waiting_time()
{
    // RAND_MAX is known when the program is built, so only one of the two
    // mappings is compiled in.
    constexpr int max = RAND_MAX;
    return waiting_time(grid_point(std::rand(), max));
}

int sample_reaction()
{
    return reaction(std::rand() % 6);
}
