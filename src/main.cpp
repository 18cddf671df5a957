// Gillespie's stochastic simulation algorithm, direct method, for two
// reaction channels with a1 = 25 and a2 = 5: 36 sampled events, one row
// every 200 ms on a 1024x768 page, then a wait for Escape. How else the run
// can end is in ending.h.
#include <allegro.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ending.h"
#include "sampling.h"

#ifdef ALLEGRO_WINDOWS
#include <winalleg.h>
// Windows' full-screen driver loses an 8-bit mode's palette when the user
// switches away and back (and Windows 8 and later only emulate such
// modes): the page is drawn at 32 bits there.
constexpr int depth = 32;
// The window takes its icon from the program's resources.
static void use_icon() {}
// Has the window, where the page is in one, painted again whole from the
// page the library keeps. Under Wine the DirectDraw window driver's
// copies reach the window through a Direct3D drawable, and on a screen
// larger than the page, where the window comes back from the failed
// full-screen try and the window manager places it, what was drawn in
// the first moments was now and then lost: only what was drawn after it
// showed (a black page but for the later rows; or no row at all until
// the page was painted again, in 3 of 120 starts side by side). Painted
// again after each row, the page is whole at the latest with the next
// row, for a copy of the page every 200 ms.
static void paint_window_again()
{
    if (is_windowed_mode())
        InvalidateRect(win_get_window(), nullptr, FALSE);
}
#else
#include "icon.xpm"
// The icon the library gives the window it opens on X11, as XPM data.
extern "C" void *allegro_icon;
constexpr int depth = 8;
static void use_icon()
{
    allegro_icon = icon_xpm;
}
static void paint_window_again() {}
#endif

namespace
{

constexpr int width = 1024;
constexpr int height = 768;
// Colours of the default palette, as palette_color[] gives them at the
// screen's depth.
constexpr int page = 15; // white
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

constexpr char title[] = "Gillespie-Algorithmus";

constexpr char header[] =
    "Gillespie Algorithmus mit a1=25 a2=5. Daraus folgt: <t>=1/(25+5)= 0.03333";
constexpr char time_text[] = "Reaktion nach: %f Zeiteinheiten ";
constexpr char label1[] = "Es ist die Reaktion 1             1";
constexpr char label2[] = "Es ist die Reaktion 2                2";

// What the page shows so far: its rows' waiting times and reactions, kept
// so that the page can be drawn again.
double drawn_time[rows];
int drawn_reaction[rows];
int drawn = 0;

// Set when the screen is back after the user switched away, where the
// screen forgets its contents meanwhile (Windows' full-screen driver).
std::atomic<bool> screen_lost{false};

void on_switch_in()
{
    screen_lost = true;
}

void draw_row(int i)
{
    int y = row_y + row_dy * i;
    textprintf_ex(screen, font, time_x, y, palette_color[ink], palette_color[page], time_text,
                  drawn_time[i]);
    textprintf_ex(screen, font, label_x, y, palette_color[ink], palette_color[page], "%s",
                  drawn_reaction[i] == 1 ? label1 : label2);
}

// The page with its header and every row drawn so far.
void draw_page()
{
    rectfill(screen, 0, 0, SCREEN_W, SCREEN_H, palette_color[page]);
    textprintf_ex(screen, font, header_x, header_y, palette_color[ink], palette_color[page], "%s",
                  header);
    for (int i = 0; i < drawn; i++)
        draw_row(i);
}

// Draws the page again if the screen has forgotten it.
void keep_page()
{
    if (screen_lost.exchange(false))
        draw_page();
}

// Keeps the page through a switch away and back: where the screen forgets
// its contents meanwhile, the page is drawn again when the screen is back.
// Where the library would stop the program at its next drawing while the
// user is away, it runs on instead, so that the rows keep their time and a
// request to end is acted on. Where the screen keeps its contents and the
// program runs on anyway (X11), nothing changes.
void keep_page_through_switches()
{
    int mode = get_display_switch_mode();
    // If the library refuses, it keeps its own mode, which still works: the
    // program then waits for the user to come back.
    if (mode == SWITCH_PAUSE && set_display_switch_mode(SWITCH_BACKGROUND) == 0)
        mode = SWITCH_BACKGROUND;
    else if (mode == SWITCH_AMNESIA && set_display_switch_mode(SWITCH_BACKAMNESIA) == 0)
        mode = SWITCH_BACKAMNESIA;
    if (mode != SWITCH_AMNESIA && mode != SWITCH_BACKAMNESIA)
        return;
    // This fails only when the library's places for such callbacks are all
    // taken, and nothing else here takes one; the page would then show
    // again only row by row.
    if (set_display_switch_callback(SWITCH_IN, on_switch_in) != 0)
        return;
}

// Milliseconds on a clock that only goes forward.
double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Pauses until `end` on the clock of now_ms(), in short steps, so that a
// request to end is acted on within a step rather than after the whole
// pause, and a page the screen has forgotten is drawn again.
void pause_until(double end)
{
    for (;;) {
        keep_page();
        long left = std::lround(end - now_ms());
        if (left <= 0 || ending())
            return;
        rest(left < poll_ms ? left : poll_ms);
    }
}

// True if an Escape press is waiting in the keyboard buffer; other keys
// are taken out of the buffer and ignored.
bool escape_pressed()
{
    while (keypressed())
        if (readkey() >> 8 == KEY_ESC)
            return true;
    return false;
}

// Starts the library, the keyboard and the timer, checks the screen's
// size and shows the empty page, full screen or else in a window. Gives 0,
// or a start-up failure's exit status once it has said what failed.
int set_up()
{
    use_icon();
    if (install_allegro(SYSTEM_AUTODETECT, &errno, register_library_exit) != 0)
        return fail("Die Grafikbibliothek Allegro startet nicht (kein Bildschirm erreichbar?)",
                    allegro_error[0] ? allegro_error : display_failure());
    keep_ignored_signals();
    // Escape alone ends the run: no Ctrl+Alt+End.
    three_finger_flag = FALSE;
    if (install_keyboard() != 0)
        return fail("Die Tastatur lässt sich nicht einrichten", allegro_error);
    // The keyboard takes the user's locale for its input method; the page's
    // numbers keep the decimal point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    // Without the timer module, rest() returns at once on X11 and every row
    // would appear together.
    if (install_timer() != 0)
        return fail("Der Zeitgeber lässt sich nicht einrichten", allegro_error);
    set_window_title(title);
    // Without a close button the window is still usable; Escape and the
    // signals end the run.
    set_close_button_callback(on_close);
    std::srand(std::time(nullptr));
    // A run already asked to end does not switch the mode first; the mode
    // to give back is noted before it is switched.
    end_if_signalled();
    note_screen_mode();
    // A smaller screen would cut the page off, full screen or in a window,
    // unless it can switch to a mode that holds the page.
    int w = 0, h = 0;
    if (get_desktop_resolution(&w, &h) == 0 && (w < width || h < height) &&
        !hold_page(width, height)) {
        char what[128];
        std::snprintf(what, sizeof what, "Der Bildschirm (%dx%d) ist kleiner als die Seite (%dx%d)",
                      w, h, width, height);
        return fail(what);
    }
    // Desktops may refuse a full-screen switch; a window of the same size
    // shows the same page.
    set_color_depth(depth);
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0) != 0 &&
        set_gfx_mode(GFX_AUTODETECT_WINDOWED, width, height, 0, 0) != 0)
        return fail("Der Grafikmodus 1024x768 lässt sich weder als Vollbild noch als Fenster "
                    "einstellen",
                    allegro_error);
    keep_page_through_switches();
    draw_page();
    return 0;
}

// Samples and draws the rows, one every 200 ms. Each row's pause ends a
// fixed time after the first row, so that a step that sleeps longer than
// asked (a sleep may last to the system timer's next tick) delays one row,
// not all that follow. A pause that ends more than a row late (the program
// was held up) counts on from its end instead of drawing the rows it
// missed at once.
void show_rows()
{
    double next = now_ms();
    for (int i = 0; i < rows && !ending(); i++) {
        drawn_time[i] = sample_waiting_time();
        drawn_reaction[i] = sample_reaction();
        drawn = i + 1;
        draw_row(i);
        paint_window_again();
        next += pause_ms;
        pause_until(next);
        double late = now_ms() - next;
        if (late > pause_ms)
            next += late;
    }
}

// Waits for Escape, or for a request to end. A tap can go down and up
// between two reads of key[], so the wait also reads the keyboard buffer,
// which keeps every press. Presses made while the rows were drawn are
// dropped first.
void wait_for_escape()
{
    clear_keybuf();
    while (!ending() && !key[KEY_ESC] && !escape_pressed()) {
        keep_page();
        rest(poll_ms);
    }
}

} // namespace

int main()
{
    watch_endings();
    if (int failed = set_up())
        return failed;
    show_rows();
    wait_for_escape();
    end_if_signalled();
    return 0;
}
END_OF_MAIN()
