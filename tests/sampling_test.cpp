// The sampling step: the worked examples, the draws it consumes, and the
// distributions of many events against their exact values.
#include "sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

std::string shown(double t)
{
    char s[32];
    std::snprintf(s, sizeof s, "%f", t);
    return s;
}

struct time_case {
    int k;            // rand() mod 10000
    double expected;  // (1/30) ln(1/r), r = k/10000 in single precision
    const char *text; // as %f prints it
};

TEST(WaitingTime, WorkedExamples)
{
    const time_case cases[] = {
        {5000, std::log(2.0) / 30, "0.023105"},
        {2500, std::log(4.0) / 30, "0.046210"},
        {1, std::log(1.0 / 9.99999975e-05) / 30, "0.307011"}, // the largest finite time
        {9999, std::log(1.0 / 0.99989998) / 30, "0.000003"},  // the largest remainder
        {0, 0.0, "0.000000"},                                 // taken as r = 1, not r = 0
    };
    for (const time_case &c : cases) {
        SCOPED_TRACE("k = " + std::to_string(c.k));
        double t = waiting_time(c.k);
        EXPECT_TRUE(std::isfinite(t));
        EXPECT_NEAR(t, c.expected, 1e-9);
        EXPECT_EQ(shown(t), c.text);
    }
}

TEST(WaitingTime, EveryRemainderGivesAFiniteTimeBelowTheLargest)
{
    for (int k = 0; k < 10000; k++) {
        double t = waiting_time(k);
        ASSERT_TRUE(t >= 0 && t <= waiting_time(1)) << "k = " << k << ": " << t;
    }
}

TEST(Reaction, FiveOfSixDrawsGiveReactionOne)
{
    const int expected[6] = {1, 1, 1, 1, 1, 2};
    for (int n = 0; n < 6; n++)
        EXPECT_EQ(reaction(n), expected[n]) << "n = " << n;
}

// The generator's values for a seed, taken straight from rand().
std::vector<int> draws(unsigned seed, int count)
{
    std::srand(seed);
    std::vector<int> v(count);
    for (int &x : v)
        x = std::rand();
    return v;
}

TEST(Sampling, EachCallTakesOneValueOfTheGenerator)
{
    for (unsigned seed : {1u, 42u, 1766068800u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<int> ref = draws(seed, 2);

        std::srand(seed);
        EXPECT_EQ(sample_waiting_time(), waiting_time(ref[0] % 10000));
        EXPECT_EQ(std::rand(), ref[1]);

        std::srand(seed);
        EXPECT_EQ(sample_reaction(), reaction(ref[0] % 6));
        EXPECT_EQ(std::rand(), ref[1]);
    }
}

TEST(Sampling, ARunOf36EventsTakes72ValuesAlternately)
{
    const unsigned seed = 7;
    std::vector<int> ref = draws(seed, 73);
    std::srand(seed);
    for (int i = 0; i < 36; i++) {
        EXPECT_EQ(sample_waiting_time(), waiting_time(ref[2 * i] % 10000)) << "event " << i;
        EXPECT_EQ(sample_reaction(), reaction(ref[2 * i + 1] % 6)) << "event " << i;
    }
    EXPECT_EQ(std::rand(), ref[72]);
}

// Many events drawn as the run draws them, against the exact distribution
// of the grid of draws: the remainders 1 ... 10000 (0 counts as 10000),
// each with probability 1/10000, give t_k = (1/30) ln(10000/k).
class Statistics : public ::testing::Test
{
protected:
    static constexpr int events = 200000;
    static constexpr int grid = 10000;

    static void SetUpTestSuite()
    {
        std::srand(20261218);
        times.resize(events);
        ones = 0;
        for (double &t : times) {
            t = sample_waiting_time();
            ones += sample_reaction() == 1;
        }
    }

    // The exact central moment of order p (p = 1 gives the mean).
    static double grid_moment(int p)
    {
        double mean = 0;
        for (int k = 1; k <= grid; k++)
            mean += std::log(double(grid) / k) / 30 / grid;
        if (p == 1)
            return mean;
        double m = 0;
        for (int k = 1; k <= grid; k++)
            m += std::pow(std::log(double(grid) / k) / 30 - mean, p) / grid;
        return m;
    }

    static std::vector<double> times;
    static int ones;
};

std::vector<double> Statistics::times;
int Statistics::ones;

TEST_F(Statistics, MeanWaitingTime)
{
    double mu = grid_moment(1);
    EXPECT_NEAR(mu, 1.0 / 30, 0.001 / 30); // the header's 1/(25+5)
    double sum = 0;
    for (double t : times)
        sum += t;
    double mean = sum / events;
    double se = std::sqrt(grid_moment(2) / events);
    EXPECT_NEAR(mean, mu, 3 * se);
}

TEST_F(Statistics, VarianceOfTheWaitingTime)
{
    double var = grid_moment(2);
    EXPECT_NEAR(var, 1.0 / 900, 0.01 / 900); // exponential: 1/a^2
    double sum = 0, sq = 0;
    for (double t : times)
        sum += t;
    double mean = sum / events;
    for (double t : times)
        sq += (t - mean) * (t - mean);
    double s2 = sq / (events - 1);
    double se = std::sqrt((grid_moment(4) - var * var) / events);
    EXPECT_NEAR(s2, var, 3 * se);
}

TEST_F(Statistics, ShareOfReactionOne)
{
    double p = 5.0 / 6;
    double se = std::sqrt(p * (1 - p) / events);
    EXPECT_NEAR(double(ones) / events, p, 3 * se);
}

TEST_F(Statistics, WaitingTimesAreExponentialWithRate30)
{
    std::vector<double> x = times;
    std::sort(x.begin(), x.end());
    double d = 0;
    for (size_t i = 0; i < x.size();) {
        size_t j = i;
        while (j < x.size() && x[j] == x[i])
            j++;
        double f = 1 - std::exp(-30 * x[i]);
        d = std::max({d, std::fabs(double(i) / events - f), std::fabs(double(j) / events - f)});
        i = j;
    }
    double critical = 1.6276 / std::sqrt(double(events)); // Kolmogorov, 1 %
    EXPECT_LT(d, critical);
}

} // namespace
