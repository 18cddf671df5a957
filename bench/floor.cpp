// The floor the benchmark measures the program against: the least a
// program must do with Allegro 4 to show the same page. It sets up the
// same library modules and the same mode, draws the same page with fixed
// texts and no sampling, pauses as long after each row and waits for
// Escape in the same way.
#include <allegro.h>

#include <cerrno>
#include <cstdlib>

namespace
{

constexpr int rows = 36;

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
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0 || install_keyboard() != 0 ||
        install_timer() != 0 || set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, 1024, 768, 0, 0) != 0)
        return 1;
    rectfill(screen, 0, 0, SCREEN_W, SCREEN_H, 15);
    textout_ex(screen, font,
               "Gillespie Algorithmus mit a1=25 a2=5. Daraus folgt: <t>=1/(25+5)= 0.03333", 30, 30,
               0, 15);
    for (int i = 0; i < rows; i++) {
        textout_ex(screen, font, "Reaktion nach: 0.033333 Zeiteinheiten ", 100, 60 + 20 * i, 0, 15);
        textout_ex(screen, font, "Es ist die Reaktion 1             1", 600, 60 + 20 * i, 0, 15);
        rest(200);
    }
    clear_keybuf();
    while (!key[KEY_ESC] && !escape_pressed())
        rest(10);
    return 0;
}
END_OF_MAIN()
