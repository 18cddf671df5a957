#include "sampling.h"

#include <cmath>
#include <cstdlib>

double waiting_time(int k)
{
    if (k == 0)
        k = 10000; // r = 0 would give ln(1/0) = inf; r = 1 gives 0
    float r = k / 10000.0;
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
