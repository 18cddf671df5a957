// The page as a user sees it: the real program on a private X server, read
// back from the screen pixel by pixel: its header and rows for a seed, a
// zero draw, the rows' cadence, two runs started in the same second, a
// German or French locale, and a screen larger than the page.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "checks.h"
#include "clock.h"
#include "frame.h"
#include "page.h"
#include "program.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

// A seed whose run draws a zero remainder for a waiting time, and the row.
// Only that draw prints as 0.000000: the smallest other time is 3.3e-6.
std::pair<unsigned, int> seed_with_zero_draw()
{
    for (unsigned seed = 1;; seed++) {
        std::vector<Row> r = expected_rows(seed);
        for (int i = 0; i < rows; i++)
            if (r[i].time.find(" 0.000000 ") != std::string::npos)
                return {seed, i};
    }
}

class PageOfSeed : public ::testing::TestWithParam<unsigned>
{
protected:
    Xvfb x;
};

TEST_P(PageOfSeed, ShowsTheHeaderAndEveryRowThenEndsOnEscape)
{
    Program run(PROGRAM, seeded(x, GetParam()));
    ASSERT_TRUE(wait_for_the_wait(x, run));
    expect_page(grab_page(x), GetParam());
    ASSERT_TRUE(run.running());
    expect_clean_exit(x, run);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PageOfSeed, ::testing::Values(1u, 1766066400u),
                         [](const auto &info) { return "Seed" + std::to_string(info.param); });

class Page : public ::testing::Test
{
protected:
    Xvfb x;
};

TEST_F(Page, AZeroDrawShowsAWaitOfZero)
{
    auto [seed, row] = seed_with_zero_draw();
    Program run(PROGRAM, seeded(x, seed));
    ASSERT_TRUE(wait_for_the_wait(x, run));
    Frame page = grab_page(x);
    EXPECT_EQ(read_text(page, layout::time_x, row_y(row), layout::row_cells),
              "Reaktion nach: 0.000000 Zeiteinheiten ");
    expect_page(page, seed);
    expect_clean_exit(x, run);
}

TEST_F(Page, RowsAppearOneAtATime200msApart)
{
    Program run(PROGRAM, seeded(x, 3));
    std::vector<clock_type::time_point> seen, unseen;
    std::vector<double> waited;
    ASSERT_TRUE(watch_rows(x, seen, 20s, {}, &unseen, &run, &waited));
    expect_row_gaps(seen, unseen, 150, 300, waited);
    double span = ms_between(seen[0], seen[rows - 1]);
    EXPECT_NEAR(span, 35 * 200, 35 * 20);
    ASSERT_TRUE(wait_past_the_last_pause(run, seen[rows - 1]));
    expect_clean_exit(x, run);
}

// The second whose page `page` is, among first..last; 0 if none.
unsigned second_of(const Frame &page, unsigned first, unsigned last)
{
    for (unsigned s = first; s <= last; s++)
        if (differences(page, expected_page(expected_rows(s))).empty())
            return s;
    return 0;
}

// Each run shows the page of the clock second it read while starting: a
// second from the one it was started in to the one its first row showed
// in. Both are started just after a second begins, so both read the same
// second, unless starting takes them most of a second.
TEST(SameSecond, TwoRunsShowTheSamePage)
{
    Xvfb x1, x2;
    auto now = std::chrono::system_clock::now();
    auto next = std::chrono::ceil<std::chrono::seconds>(now);
    std::this_thread::sleep_until(next + 20ms);
    unsigned started = std::time(nullptr);
    Program a(PROGRAM, {"DISPLAY=" + x1.name()});
    Program b(PROGRAM, {"DISPLAY=" + x2.name()});
    ASSERT_TRUE(wait_for_row(x1, 0));
    ASSERT_TRUE(wait_for_row(x2, 0));
    unsigned shown = std::time(nullptr);
    ASSERT_TRUE(wait_for_the_wait(x1, a));
    ASSERT_TRUE(wait_for_the_wait(x2, b));
    Frame p1 = grab_page(x1), p2 = grab_page(x2);
    unsigned s1 = second_of(p1, started, shown), s2 = second_of(p2, started, shown);
    ::testing::Test::RecordProperty("seconds", std::to_string(s1) + " " + std::to_string(s2));
    if (s1 == s2) {
        EXPECT_EQ(differences(p1, p2), "");
    }
    for (auto [page, second] : {std::pair{&p1, s1}, std::pair{&p2, s2}}) {
        SCOPED_TRACE(page == &p1 ? "the first run" : "the second run");
        EXPECT_NE(second, 0u) << "the page of no second from " << started << " to " << shown;
        expect_page(*page, second ? second : started);
    }
    expect_clean_exit(x1, a);
    expect_clean_exit(x2, b);
}

struct locale_case {
    const char *name;
    const char *variable; // how the user's desktop sets it
    const char *locale;
};

class UserLocale : public ::testing::TestWithParam<locale_case>
{
};

// A German desktop, set as LANG or as LC_ALL, and a French number format:
// every number on the page keeps its decimal point, so the page is the
// one the seed gives, pixel for pixel.
TEST_P(UserLocale, ThePageIsTheSameAsInTheCLocale)
{
    const locale_case &c = GetParam();
    // The case only shows something if that locale is installed and writes
    // numbers with a comma.
    locale_t l = newlocale(LC_NUMERIC_MASK, c.locale, static_cast<locale_t>(0));
    ASSERT_NE(l, static_cast<locale_t>(0)) << c.locale << " is not installed";
    EXPECT_STREQ(nl_langinfo_l(RADIXCHAR, l), ",");
    freelocale(l);

    Xvfb x;
    std::vector<std::string> env = seeded(x, 21);
    env.push_back(std::string(c.variable) + "=" + c.locale);
    Program run(PROGRAM, env);
    ASSERT_TRUE(wait_for_the_wait(x, run)) << "no page; stderr: " << run.err();
    expect_page(grab_page(x), 21);
    expect_clean_exit(x, run);
}

INSTANTIATE_TEST_SUITE_P(Locales, UserLocale,
                         ::testing::Values(locale_case{"GermanLang", "LANG", "de_DE.UTF-8"},
                                           locale_case{"GermanLcAll", "LC_ALL", "de_DE.UTF-8"},
                                           locale_case{"FrenchLcNumeric", "LC_NUMERIC",
                                                       "fr_FR.UTF-8"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A larger screen shows the whole page in its middle, as before.
TEST(LargeScreen, ShowsThePageInTheMiddle)
{
    Xvfb x(1280, 1024);
    Program run(PROGRAM, seeded(x, 24));
    Origin middle{(1280 - layout::width) / 2, (1024 - layout::height) / 2};
    ASSERT_TRUE(wait_for_the_wait(x, run, middle))
        << "no page in the middle; stderr: " << run.err();
    expect_page(grab_page(x, middle), 24);
    expect_clean_exit(x, run);
}

} // namespace
