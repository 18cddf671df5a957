// The page under a window manager and in a window of its own, on the real
// program and a private X server: full screen under openbox, a window
// when full screen is refused (another client holds the keyboard), with
// and without a window manager, its title, its frame and its icon, and
// its close button.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "checks.h"
#include "clock.h"
#include "icon.xpm"
#include "program.h"
#include "wm.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

// With no window manager the program maps its window itself: the grab
// that refuses full screen holds nothing up, and the page shows in the
// window while the grab is still held.
TEST(FullScreenRefused, ShowsThePageInAWindow)
{
    Xvfb x;
    ASSERT_TRUE(x.grab_keyboard()); // full screen needs the keyboard to itself
    Program run(PROGRAM, seeded(x, 8));
    WindowInfo win;
    ASSERT_TRUE(wait_until("a window titled " + std::string(title) + " on the screen", 10s,
                           [&] {
                               win = find_window(x, title);
                               return win.viewable;
                           }))
        << "stderr: " << run.err();
    Origin inside{0, 0, win.id};
    ASSERT_TRUE(wait_for_row(x, 0, 10s, inside)) << "stderr: " << run.err();
    x.ungrab_keyboard();
    EXPECT_EQ(top_windows(x, layout::width, layout::height), std::vector<bool>{false})
        << "not one plain window";
    ASSERT_TRUE(wait_for_the_wait(x, run, inside));
    expect_page(grab_page(x, inside), 8);
    expect_clean_exit(x, run);
}

// The program's icon as the window should carry it: 0xRRGGBB per pixel, -1
// where it is transparent.
Icon expected_icon()
{
    Icon icon;
    int colours = 0, per_pixel = 0;
    std::sscanf(icon_xpm[0], "%d %d %d %d", &icon.w, &icon.h, &colours, &per_pixel);
    std::map<char, long> colour;
    for (int c = 1; c <= colours; c++) {
        const char *line = icon_xpm[c];
        const char *value = std::strstr(line, " c ") + 3;
        colour[line[0]] = value[0] == '#' ? std::strtol(value + 1, nullptr, 16) : -1;
    }
    for (int j = 0; j < icon.h; j++)
        for (int i = 0; i < icon.w; i++)
            icon.px.push_back(colour.at(icon_xpm[1 + colours + j][i]));
    return icon;
}

// Full screen under a window manager: the same page, ended by Escape.
TEST(UnderOpenbox, FullScreenShowsTheExactPageAndEndsOnEscape)
{
    Xvfb x;
    Openbox wm(x);
    Program run(PROGRAM, seeded(x, 13));
    ASSERT_TRUE(reach(x, run, Stage::wait)) << "no page; stderr: " << run.err();
    expect_page(grab_page(x), 13);
    expect_clean_exit(x, run);
}

class WindowUnderOpenbox : public ::testing::TestWithParam<Stage>
{
};

// Full screen refused (another client holds the keyboard): the page comes
// in a window that the window manager decorates, with the program's title
// and icon, and a close request through the window manager ends the run
// with status 0 within half a second, at any stage. The screen is larger
// than the page so that the whole decorated window fits on it.
TEST_P(WindowUnderOpenbox, IsDecoratedTitledAndClosesWithZero)
{
    Xvfb x(1280, 1024);
    Openbox wm(x);
    ASSERT_TRUE(x.grab_keyboard());
    Program run(PROGRAM, seeded(x, 14));
    // Once its own grab has failed, the program gives up full screen and
    // asks the window manager for a window of the page's size: the grab can
    // go then, before the window manager is asked anything.
    WindowInfo win;
    ASSERT_TRUE(wait_until("a window titled " + std::string(title) + " that asks for 1024x768", 10s,
                           [&] {
                               win = find_window(x, title);
                               return win.fixed_w == layout::width && win.fixed_h == layout::height;
                           }))
        << "stderr: " << run.err();
    x.ungrab_keyboard();
    // The window manager frames the window, places it and then maps it. The
    // page is read inside the window, wherever it stands at each look.
    ASSERT_TRUE(wait_until("the window manager to frame and show the window", 10s,
                           [&] {
                               win = find_window(x, title);
                               return win.viewable && !win.frame.empty();
                           }))
        << "stderr: " << run.err();
    EXPECT_EQ(win.title, title);
    EXPECT_EQ(win.w, layout::width);
    EXPECT_EQ(win.h, layout::height);
    ASSERT_EQ(win.frame.size(), 4u) << "the window manager did not frame the window";
    EXPECT_GT(win.frame[2], 0) << "no title bar";
    // The program gives the window its icon once the window is up, on a
    // connection of its own, so the icon may come a moment after the frame.
    Icon want = expected_icon(), got;
    EXPECT_TRUE(wait_until("the window to carry the program's icon", 2s,
                           [&] {
                               got = icon(x, win.id);
                               return got.w == want.w && got.h == want.h && got.px == want.px;
                           }))
        << "the icon is " << got.w << "x" << got.h;

    Origin inside{0, 0, win.id};
    ASSERT_TRUE(reach(x, run, GetParam(), inside));
    if (GetParam() == Stage::wait)
        expect_page(grab_page(x, inside), 14);
    ASSERT_TRUE(run.running());
    auto sent = clock_type::now();
    click_close_button(x, win.id);
    expect_ended(run, exit_status(0), 500ms, sent);
    expect_nothing_printed(run);
}

INSTANTIATE_TEST_SUITE_P(Close, WindowUnderOpenbox, ::testing::Values(Stage::rows, Stage::wait),
                         [](const auto &info) { return std::string(name_of(info.param)); });

} // namespace
