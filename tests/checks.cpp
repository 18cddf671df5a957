#include "checks.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <thread>

using namespace std::chrono_literals;

std::vector<std::string> seeded(const Xvfb &x, unsigned seed)
{
    return {"DISPLAY=" + x.name(), std::string("LD_PRELOAD=") + SHIM,
            "FIXED_TIME=" + std::to_string(seed)};
}

bool wait_for_row(const Xvfb &x, int i, std::chrono::milliseconds timeout, Origin o)
{
    return wait_for_text(x, o.x + 600, o.y + row_y(i), "Es", timeout).has_value();
}

bool wait_for_the_wait(const Xvfb &x, Origin o)
{
    if (!wait_for_row(x, rows - 1, 20s, o))
        return false;
    std::this_thread::sleep_for(300ms);
    return true;
}

Frame grab_page(const Xvfb &x, Origin o)
{
    Frame f = x.grab(o.x, o.y, 1024, 768);
    f.x = 0;
    f.y = 0;
    return f;
}

void expect_page(const Frame &got, unsigned seed)
{
    std::vector<Row> want = expected_rows(seed);
    EXPECT_EQ(read_text(got, 30, 30, 73), header_text);
    for (int i = 0; i < rows; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(read_text(got, 100, row_y(i), 38), want[i].time);
        std::string label = want[i].label;
        label.resize(38, ' ');
        EXPECT_EQ(read_text(got, 600, row_y(i), 38), label);
    }
    EXPECT_EQ(differences(got, expected_page(want)), "");
}

void expect_clean_exit(const Xvfb &x, Program &run)
{
    x.tap("Escape");
    std::optional<int> st = run.wait(3s);
    ASSERT_TRUE(st) << "still running after Escape";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "");
}
