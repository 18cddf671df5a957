// The sampling step: the worked examples, the draws it consumes, and the
// distributions of many events against their exact values.
#include "sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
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
    int k;            // the grid point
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

struct grid_case {
    int v; // a value of rand()
    int k; // its grid point
};

TEST(GridPoint, AWideRandKeepsTheRemainder)
{
    const int max = 2147483647; // glibc's RAND_MAX
    const grid_case cases[] = {
        {0, 0}, {1, 1}, {9999, 9999}, {10000, 0}, {123456789, 6789}, {max, 3647},
    };
    for (const grid_case &c : cases)
        EXPECT_EQ(grid_point(c.v, max), c.k) << "v = " << c.v;
}

TEST(GridPoint, A15BitRandIsScaledToTheGrid)
{
    // k = floor(v * 10000 / 32768)
    const grid_case cases[] = {
        {0, 0},        {3, 0},        {4, 1},        {16383, 4999},
        {16384, 5000}, {32764, 9998}, {32765, 9999}, {32767, 9999},
    };
    for (const grid_case &c : cases)
        EXPECT_EQ(grid_point(c.v, 32767), c.k) << "v = " << c.v;
}

// 32768 = 3 * 10000 + 2768: every k has three or four of the 15-bit values,
// and the 2768 that have four are spread over the whole range, 276.8 to
// each tenth of it (the remainder would give all of them to k < 2768).
TEST(GridPoint, On15BitsEveryKHasThreeOrFourValuesSpreadEvenly)
{
    std::vector<int> count(10000);
    for (int v = 0; v <= 32767; v++) {
        int k = grid_point(v, 32767);
        ASSERT_TRUE(k >= 0 && k < 10000) << "v = " << v << " gives " << k;
        count[k]++;
    }
    int fours = 0;
    for (int k = 0; k < 10000; k++) {
        ASSERT_TRUE(count[k] == 3 || count[k] == 4) << "k = " << k << ": " << count[k];
        fours += count[k] == 4;
    }
    EXPECT_EQ(fours, 2768);
    for (int tenth = 0; tenth < 10; tenth++) {
        int n = std::count(count.begin() + 1000 * tenth, count.begin() + 1000 * (tenth + 1), 4);
        EXPECT_TRUE(n == 276 || n == 277) << "k from " << 1000 * tenth << ": " << n;
    }
}

// The grid point of one value of this platform's rand(), worked out here.
int expected_k(int v)
{
    return RAND_MAX == 32767 ? static_cast<int>(v * 10000LL / 32768) : v % 10000;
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
        EXPECT_EQ(sample_waiting_time(), waiting_time(expected_k(ref[0])));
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
        EXPECT_EQ(sample_waiting_time(), waiting_time(expected_k(ref[2 * i]))) << "event " << i;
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

// Windows' rand(): Microsoft's documented linear congruential generator,
// whose values are bits 16 to 30 of its state.
struct MicrosoftRand {
    std::uint32_t state;
    int operator()()
    {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7fff;
    }
};

TEST(MicrosoftRand, IsTheCLibrarysRandWhereRandMaxIs32767)
{
    if (RAND_MAX != 32767)
        GTEST_SKIP() << "RAND_MAX is " << RAND_MAX << ": not Windows' C library";
    for (unsigned seed : {1u, 1797000000u, 4294967295u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        MicrosoftRand g{seed};
        std::srand(seed);
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(std::rand(), g()) << "value " << i;
    }
}

// A million events, drawn by the program's own sampling from the C
// library's rand() (Windows' under Wine), or from Microsoft's generator
// worked out here with the program's 15-bit mapping, on any platform: the
// mean waiting time within 4 sigma of 1/30 (an exponential's sigma is its
// mean, so sigma of the mean is (1/30)/sqrt(n)), the share of reaction 1
// within 4 sigma of 5/6 (sqrt(p(1-p)/n)). The remainder of a 15-bit value
// would give a mean of 0.0369, more than 100 sigma off.
enum class Source { c_library, microsoft };

void PrintTo(Source s, std::ostream *os)
{
    *os << (s == Source::c_library ? "rand()" : "MicrosoftRand");
}

class MillionEvents : public ::testing::TestWithParam<Source>
{
protected:
    static constexpr int events = 1000000;
    double mean = 0;
    double share = 0;

    void SetUp() override
    {
        const unsigned seed = 20261219;
        MicrosoftRand g{seed};
        std::srand(seed);
        double sum = 0;
        int ones = 0;
        for (int i = 0; i < events; i++) {
            if (GetParam() == Source::c_library) {
                sum += sample_waiting_time();
                ones += sample_reaction() == 1;
            } else {
                sum += waiting_time(grid_point(g(), 32767));
                ones += reaction(g() % 6) == 1;
            }
        }
        mean = sum / events;
        share = double(ones) / events;
        RecordProperty("mean", std::to_string(mean));
        RecordProperty("share", std::to_string(share));
    }
};

TEST_P(MillionEvents, MeanWaitingTimeIsWithinFourSigmaOfOneThirtieth)
{
    double sigma = (1.0 / 30) / std::sqrt(double(events));
    EXPECT_NEAR(mean, 1.0 / 30, 4 * sigma) << "RAND_MAX " << RAND_MAX;
}

TEST_P(MillionEvents, ShareOfReactionOneIsWithinFourSigmaOfFiveSixths)
{
    double p = 5.0 / 6;
    double sigma = std::sqrt(p * (1 - p) / events);
    EXPECT_NEAR(share, p, 4 * sigma) << "RAND_MAX " << RAND_MAX;
}

INSTANTIATE_TEST_SUITE_P(From, MillionEvents,
                         ::testing::Values(Source::c_library, Source::microsoft),
                         [](const auto &info) {
                             return info.param == Source::c_library ? "TheCLibrarysRand"
                                                                    : "MicrosoftRand";
                         });

} // namespace
