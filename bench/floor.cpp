// The floor the benchmark measures the program against: the least a
// program must do with Allegro 4 to show the same page. It sets up the
// same library modules and the same mode, draws the same page with fixed
// texts and no sampling, pauses as long after each row and waits for
// Escape in the same way.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "layout.h"

namespace
{

bool escape_pressed()
{
    while (keypressed())
        if (readkey() >> 8 == KEY_ESC)
            return true;
    return false;
}

} // namespace

int main()
{
    using namespace layout;
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0 || install_keyboard() != 0 ||
        install_timer() != 0 || set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0) != 0)
        return 1;
    // Every row the mean waiting time, 1/30, and the first reaction.
    char time[64];
    std::snprintf(time, sizeof time, time_format, 1.0 / 30);
    rectfill(screen, 0, 0, SCREEN_W, SCREEN_H, white);
    textout_ex(screen, font, header, header_x, header_y, black, white);
    for (int i = 0; i < rows; i++) {
        textout_ex(screen, font, time, time_x, row_y(i), black, white);
        textout_ex(screen, font, label_1, label_x, row_y(i), black, white);
        rest(row_pause_ms);
    }
    clear_keybuf();
    while (!key[KEY_ESC] && !escape_pressed())
        rest(10);
    return 0;
}
END_OF_MAIN()
