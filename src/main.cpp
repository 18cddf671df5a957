// Gillespie's stochastic simulation algorithm, direct method, for two
// reaction channels with a1 = 25 and a2 = 5: 36 sampled events, one row
// every 200 ms on a 1024x768 page, then a wait for Escape. How else the run
// can end is in ending.h, how the page's screen is set up in screen.h.
#include <allegro.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "ending.h"
#include "sampling.h"
#include "screen.h"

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

// The page with its header and every row drawn so far, all under one hold
// of the screen, so that the library's own thread does not wait for the X
// server between its parts (a wait a slow network link makes long).
void draw_page()
{
    acquire_screen();
    rectfill(screen, 0, 0, SCREEN_W, SCREEN_H, palette_color[page]);
    textprintf_ex(screen, font, header_x, header_y, palette_color[ink], palette_color[page], "%s",
                  header);
    for (int i = 0; i < drawn; i++)
        draw_row(i);
    release_screen();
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

// Starts the library, the keyboard and the timer and shows the empty page,
// full screen or else in a window. Gives 0, or a start-up failure's exit
// status once it has said what failed.
int set_up()
{
    give_window_icon();
    if (install_allegro(SYSTEM_AUTODETECT, &errno, register_library_exit) != 0)
        return fail("Die Grafikbibliothek Allegro startet nicht (kein Bildschirm erreichbar?)",
                    allegro_error);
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
    // A run already asked to end does not switch the mode first.
    end_if_asked();
    if (int failed = open_page(width, height))
        return failed;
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
    keep_screen_mode(width, height);
    watch_endings();
    if (int failed = set_up())
        return failed;
    show_rows();
    wait_for_escape();
    end_if_asked();
    return 0;
}
END_OF_MAIN()
