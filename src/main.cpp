// Gillespie's stochastic simulation algorithm, direct method, for two
// reaction channels with a1 = 25 and a2 = 5: 36 sampled events, one row
// every 200 ms on a 1024x768 page, then a wait for Escape.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sampling.h"

namespace
{

constexpr int width = 1024;
constexpr int height = 768;
constexpr int page = 15; // white in the default palette
constexpr int ink = 0;   // black
constexpr int rows = 36;
constexpr int header_x = 30;
constexpr int header_y = 30;
constexpr int time_x = 100;
constexpr int label_x = 600;
constexpr int row_y = 60;
constexpr int row_dy = 20;
constexpr int pause_ms = 200;
constexpr int poll_ms = 10;

constexpr char header[] =
    "Gillespie Algorithmus mit a1=25 a2=5. Daraus folgt: <t>=1/(25+5)= 0.03333";
constexpr char time_text[] = "Reaktion nach: %f Zeiteinheiten ";
constexpr char label1[] = "Es ist die Reaktion 1             1";
constexpr char label2[] = "Es ist die Reaktion 2                2";

// True if an Escape press is waiting in the keyboard buffer; other keys
// are taken out of the buffer and ignored.
bool escape_pressed()
{
    while (keypressed())
        if (readkey() >> 8 == KEY_ESC)
            return true;
    return false;
}

// Says on standard error what could not be set up, with the library's
// reason where it gives one, and gives the exit status for that.
int fail(const char *what)
{
    if (allegro_error[0])
        std::fprintf(stderr, "Fehler: %s: %s\n", what, allegro_error);
    else
        std::fprintf(stderr, "Fehler: %s\n", what);
    return 1;
}

} // namespace

int main()
{
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0)
        return fail("Die Grafikbibliothek Allegro startet nicht (kein Bildschirm erreichbar?)");
    if (install_keyboard() != 0)
        return fail("Die Tastatur lässt sich nicht einrichten");
    // Without the timer module, rest() returns at once on X11 and every row
    // would appear together.
    if (install_timer() != 0)
        return fail("Der Zeitgeber lässt sich nicht einrichten");
    std::srand(std::time(nullptr));
    // Desktops may refuse a full-screen switch; a window of the same size
    // shows the same page.
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0) != 0 &&
        set_gfx_mode(GFX_AUTODETECT_WINDOWED, width, height, 0, 0) != 0)
        return fail("Der Grafikmodus 1024x768 lässt sich weder als Vollbild noch als Fenster "
                    "einstellen");
    rectfill(screen, 0, 0, SCREEN_W, SCREEN_H, page);
    textprintf_ex(screen, font, header_x, header_y, ink, page, "%s", header);

    for (int i = 0; i < rows; i++) {
        int y = row_y + row_dy * i;
        double t = sample_waiting_time();
        textprintf_ex(screen, font, time_x, y, ink, page, time_text, t);
        int n = sample_reaction();
        textprintf_ex(screen, font, label_x, y, ink, page, "%s", n == 1 ? label1 : label2);
        rest(pause_ms);
    }

    // A tap can go down and up between two reads of key[], so the wait also
    // reads the keyboard buffer, which keeps every press. Presses made
    // while the rows were drawn are dropped first.
    clear_keybuf();
    while (!key[KEY_ESC] && !escape_pressed())
        rest(poll_ms);
    return 0;
}
END_OF_MAIN()
