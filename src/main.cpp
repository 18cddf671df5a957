// Gillespie's stochastic simulation algorithm, direct method, for two
// reaction channels with a1 = 25 and a2 = 5: 36 sampled events, one row
// every 200 ms on a 1024x768 page, then a wait for Escape. The window's
// close button and the usual signals end the run early.
#include <allegro.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "icon.xpm"
#include "sampling.h"

// The icon the library gives the window it opens on X11, as XPM data.
extern "C" void *allegro_icon;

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
// The signals by which a terminal, a desktop or a user asks the run to end.
constexpr int end_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

constexpr char title[] = "Gillespie-Algorithmus";

constexpr char header[] =
    "Gillespie Algorithmus mit a1=25 a2=5. Daraus folgt: <t>=1/(25+5)= 0.03333";
constexpr char time_text[] = "Reaktion nach: %f Zeiteinheiten ";
constexpr char label1[] = "Es ist die Reaktion 1             1";
constexpr char label2[] = "Es ist die Reaktion 2                2";

// What asked the run to end: the number of a signal, set by its handler,
// and the window's close button, set by the library's callback on its own
// thread. Both only record the request; the loops below act on it.
volatile std::sig_atomic_t stop_signal = 0;
std::atomic<bool> close_request{false};

void on_signal(int sig)
{
    stop_signal = sig;
}

void on_close()
{
    close_request = true;
}

bool ending()
{
    return stop_signal != 0 || close_request;
}

// The library's exit routine runs at most once, whoever gets there first:
// the program on a signal, or exit() on any thread (Xlib's fatal-error path
// calls exit() when the display goes away, possibly while the routine is
// already running). A second entry would wait for ever on the library's
// own locks.
void (*library_exit)() = nullptr;
std::atomic_flag library_gone = ATOMIC_FLAG_INIT;

void shut_down_library()
{
    if (library_exit && !library_gone.test_and_set())
        library_exit();
}

// Given to install_allegro in place of atexit(): the library registers its
// exit routine through this, and exit() runs it only through the guard.
int register_library_exit(void (*f)())
{
    library_exit = f;
    return std::atexit(shut_down_library);
}

// The end signals, held back while the library starts its threads, so that
// the threads inherit the block and every such signal comes to the main
// thread.
sigset_t end_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : end_signals)
        sigaddset(&set, sig);
    return set;
}

// Which end signals were ignored when the program started (as a shell
// does for a background job); they stay ignored.
bool ignored_at_start(int sig)
{
    struct sigaction old;
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

// Takes the end signals over from the library, whose own handler shuts
// it down inside the handler and prints a message, and lets them through.
void catch_end_signals(const bool (&ignored)[std::size(end_signals)])
{
    for (std::size_t j = 0; j < std::size(end_signals); j++) {
        struct sigaction sa = {};
        sa.sa_handler = ignored[j] ? SIG_IGN : on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(end_signals[j], &sa, nullptr);
    }
    sigset_t set = end_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Ends a run that a signal stopped: the library is shut down first, so that
// the screen mode and the keyboard are given back, then the process ends by
// that signal, as its sender expects.
void die_by(int sig)
{
    shut_down_library();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Milliseconds on a clock that only goes forward.
double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Pauses for `ms` milliseconds in short steps, so that a request to end
// is acted on within a step rather than after the whole pause. The steps
// run to a fixed deadline, so the pause as a whole does not drift.
void pause(int ms)
{
    double end = now_ms() + ms;
    for (;;) {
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
    bool ignored[std::size(end_signals)];
    for (std::size_t j = 0; j < std::size(end_signals); j++)
        ignored[j] = ignored_at_start(end_signals[j]);
    sigset_t held = end_signal_set();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);

    allegro_icon = icon_xpm;
    if (install_allegro(SYSTEM_AUTODETECT, &errno, register_library_exit) != 0)
        return fail("Die Grafikbibliothek Allegro startet nicht (kein Bildschirm erreichbar?)");
    if (install_keyboard() != 0)
        return fail("Die Tastatur lässt sich nicht einrichten");
    // Without the timer module, rest() returns at once on X11 and every row
    // would appear together.
    if (install_timer() != 0)
        return fail("Der Zeitgeber lässt sich nicht einrichten");
    // The library's threads are all running now and keep the end signals
    // blocked.
    catch_end_signals(ignored);
    set_window_title(title);
    // Without a close button the window is still usable; Escape and the
    // signals end the run.
    set_close_button_callback(on_close);
    std::srand(std::time(nullptr));
    // Desktops may refuse a full-screen switch; a window of the same size
    // shows the same page.
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, width, height, 0, 0) != 0 &&
        set_gfx_mode(GFX_AUTODETECT_WINDOWED, width, height, 0, 0) != 0)
        return fail("Der Grafikmodus 1024x768 lässt sich weder als Vollbild noch als Fenster "
                    "einstellen");
    rectfill(screen, 0, 0, SCREEN_W, SCREEN_H, page);
    textprintf_ex(screen, font, header_x, header_y, ink, page, "%s", header);

    for (int i = 0; i < rows && !ending(); i++) {
        int y = row_y + row_dy * i;
        double t = sample_waiting_time();
        textprintf_ex(screen, font, time_x, y, ink, page, time_text, t);
        int n = sample_reaction();
        textprintf_ex(screen, font, label_x, y, ink, page, "%s", n == 1 ? label1 : label2);
        pause(pause_ms);
    }

    // A tap can go down and up between two reads of key[], so the wait also
    // reads the keyboard buffer, which keeps every press. Presses made
    // while the rows were drawn are dropped first.
    clear_keybuf();
    while (!ending() && !key[KEY_ESC] && !escape_pressed())
        rest(poll_ms);
    if (stop_signal)
        die_by(stop_signal);
    return 0;
}
END_OF_MAIN()
