// The page's screen on Windows. Where the page is full screen, every
// ending sets the user's own mode back (ending_windows.cpp): the one noted
// just before the switch. The library's exit routine sets back the mode
// the registry holds, which under Wine need not be the user's, and at the
// end of the session the process ends before that routine can run, where
// Windows restores the mode itself and Wine does not (docs/endings.md).
#include "ending.h"
#include "screen.h"

#include <allegro.h>
#include <winalleg.h>

#include <atomic>
#include <cstdio>

namespace
{

// Windows' full-screen driver loses an 8-bit mode's palette when the user
// switches away and back (and Windows 8 and later only emulate such
// modes): the page is drawn at 32 bits.
constexpr int depth = 32;

// The screen's mode just before the page could switch it, once noted, and
// whether the page is full screen.
DEVMODEW screen_mode;
std::atomic<bool> mode_noted{false};
std::atomic<bool> full_screen{false};

bool same_mode(const DEVMODEW &a, const DEVMODEW &b)
{
    return a.dmPelsWidth == b.dmPelsWidth && a.dmPelsHeight == b.dmPelsHeight &&
           a.dmBitsPerPel == b.dmBitsPerPel && a.dmDisplayFrequency == b.dmDisplayFrequency;
}

void note_screen_mode()
{
    screen_mode = DEVMODEW{};
    screen_mode.dmSize = sizeof screen_mode;
    // Unread, the mode is left to the library's restore.
    if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &screen_mode))
        mode_noted = true;
}

} // namespace

void keep_screen_mode(int, int) {}

void give_window_icon() {}

int open_page(int width, int height)
{
    note_screen_mode();
    set_color_depth(depth);
    // Full screen first: Windows switches a screen of another size to the
    // page's, a smaller one too (a 1280x720 projector).
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0) == 0) {
        full_screen = true;
        return 0;
    }
    // Where full screen is refused (a Remote Desktop session), a window of
    // the page's size shows the same page, on a screen that holds it.
    int w = 0, h = 0;
    if (get_desktop_resolution(&w, &h) == 0 && (w < width || h < height)) {
        char what[128];
        std::snprintf(what, sizeof what, screen_too_small, w, h, width, height);
        return fail(what);
    }
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, width, height, 0, 0) != 0)
        return fail(mode_refused, allegro_error);
    return 0;
}

void paint_window_again()
{
    // Under Wine the DirectDraw window driver's first drawings, just after
    // the failed full-screen try, were now and then lost (docs/endings.md);
    // painted again, the page is whole at the latest with the next row.
    if (is_windowed_mode())
        InvalidateRect(win_get_window(), nullptr, FALSE);
}

void give_mode_back()
{
    // A page in a window switched nothing, and a mode the user chose
    // meanwhile stays.
    if (!full_screen || !mode_noted)
        return;
    DEVMODEW now{};
    now.dmSize = sizeof now;
    if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &now) && same_mode(now, screen_mode))
        return;
    DEVMODEW mode = screen_mode;
    // Should it fail, there is nothing more to try: the run ends anyway.
    ChangeDisplaySettingsW(&mode, 0);
}
