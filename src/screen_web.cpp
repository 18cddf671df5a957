// The page's screen in a web browser: the library's canvas driver shows the
// 8-bit page on the page's canvas, which the page scales to its window or
// to the screen, as it has gone full screen or not. There is no mode to
// switch or give back, no window icon and nothing to paint again.
#include "screen.h"

#include "ending.h"

#include <allegro.h>

void keep_screen_mode(int, int) {}

void give_window_icon() {}

int open_page(int width, int height)
{
    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0) != 0)
        return fail(mode_refused, allegro_error);
    return 0;
}

void paint_window_again() {}

void give_mode_back() {}
