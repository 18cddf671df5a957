#include "sampling.h"

#include <cmath>
#include <cstdlib>

double waiting_time(int k)
{
    // r = 0 would make ln(1/r) infinite; the remainder 0 stands for r = 1.
    if (k == 0)
        k = 10000;
    // r on the grid 0.0001 ... 1, divided in double and kept in single precision.
    float r = static_cast<float>(k / 10000.0);
    return (1.0 / a) * std::log(1.0 / r);
}

int reaction(int n)
{
    return n <= 4 ? 1 : 2;
}

double sample_waiting_time()
{
    return waiting_time(std::rand() % 10000);
}

int sample_reaction()
{
    return reaction(std::rand() % 6);
}
