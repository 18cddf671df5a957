// What the screen tests check on a run of the program: where its rows
// stand, when the run reaches a stage, the page it shows and how it ends.
#ifndef CHECKS_H
#define CHECKS_H

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"

constexpr int rows = 36;

inline int row_y(int i)
{
    return 60 + 20 * i;
}

// The environment of a run on `x` whose time() returns `seed`.
std::vector<std::string> seeded(const Xvfb &x, unsigned seed);

// Where the page starts on the screen: (0, 0) full screen, elsewhere in a
// window.
struct Origin {
    int x = 0, y = 0;
};

// Waits until the reaction label of row i is on the screen.
bool wait_for_row(const Xvfb &x, int i,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20), Origin o = {});

// Waits until all rows are on the screen and the last row's pause is over.
bool wait_for_the_wait(const Xvfb &x, Origin o = {});

// The page as it stands on the screen, in the page's own coordinates.
Frame grab_page(const Xvfb &x, Origin o = {});

// The page for `seed`, text first so that a failure reads as text, then
// every pixel.
void expect_page(const Frame &got, unsigned seed);

// Escape ends the wait: status 0, and nothing was printed.
void expect_clean_exit(const Xvfb &x, Program &run);

#endif
