// The page's screen on X11: the library switches the mode through
// XF86VidMode, and the keeper (keeper.h) gives the user's mode back.
#include "connection.h"
#include "ending.h"
#include "keeper.h"
#include "screen.h"
#include "short_screen.h"
#include "window_icon.h"

#include <allegro.h>
#include <xalleg.h>

#include <sys/shm.h>

#include <cstdio>

namespace
{

// The default palette's colours, as the page uses them.
constexpr int depth = 8;

} // namespace

void keep_screen_mode(int width, int height)
{
    // The program's own connection comes first, so that the server cannot
    // regenerate as the keeper leaves it (connection.h).
    connect_first();
    start_keeper();
    // The library takes the screen's size once, when it connects: a switch
    // made later would leave its full screen at the old size, cut off.
    if (screen_is_short(width, height)) {
        wait_for_keeper();
        if (keeper_keeps())
            switch_to_hold(width, height);
    }
}

void give_window_icon()
{
    icon_to_library();
}

int open_page(int width, int height)
{
    // The mode to give back is noted before it is switched.
    wait_for_keeper();
    // A smaller screen would cut the page off, full screen or in a window:
    // the library's full screen "succeeds" there and centres the page. (A
    // short screen that could switch has been switched already.)
    int w = 0, h = 0;
    if (get_desktop_resolution(&w, &h) == 0 && (w < width || h < height)) {
        char what[128];
        std::snprintf(what, sizeof what, screen_too_small, w, h, width, height);
        return fail(what);
    }
    // Desktops may refuse a full-screen switch; a window of the same size
    // shows the same page.
    set_color_depth(depth);
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0) != 0 &&
        set_gfx_mode(GFX_AUTODETECT_WINDOWED, width, height, 0, 0) != 0)
        return fail(mode_refused, allegro_error);
    // The library's image shared with the server outlives a process that
    // ends without the library's exit (killed, crashed, the display lost):
    // marked for removal now that both have attached it, it goes with them.
    // Refused, it stays until the library's exit, as without the mark.
    if (_xwin.use_shm)
        shmctl(_xwin.shminfo.shmid, IPC_RMID, nullptr);
    icon_to_window(_xwin.wm_window);
    return 0;
}

// The X server keeps what was drawn into the window.
void paint_window_again() {}

void give_mode_back() {}
