// The browser tests' model of musl's rand(), which the browser's program
// draws from, against values musl gives.
#include <gtest/gtest.h>

#include "page.h"

TEST(MuslRand, GivesMuslsValuesAfterSrand)
{
    EXPECT_EQ(musl_rand(1766066400, 3), (std::vector<int>{2008769372, 520399083, 618617172}));
}
