// The program's first connection to the X server, tried again while a
// regenerating server drops it, and its Xlib connection.
#include "connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{

// A server regenerates in milliseconds (Xvfb) to a few hundred (Xorg,
// which starts its drivers and extensions again); a server still dropping
// connections after this long is taken as refusing them.
constexpr long retry_for_ms = 1000;
constexpr long retry_step_ms = 10;

xcb_connection_t *first = nullptr;
const xcb_screen_t *screen = nullptr;
int screen_w = 0, screen_h = 0;
Display *display = nullptr;
char failure[160] = "";

bool caught = false;
XErrorHandler before = nullptr;

int note_error(Display *d, XErrorEvent *e)
{
    if (d == display) {
        caught = true;
        return 0;
    }
    return before ? before(d, e) : 0;
}

long long monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

} // namespace

void connect_first()
{
    watch_display_loss();
    // No Xlib connection of the process takes the keyboard extension: the
    // library reads keys through the core keyboard mapping (its own table
    // of XGetKeyboardMapping), the keeper and the failure window need no
    // more. Without it each connection opens two round trips sooner and
    // the library's keysym lookups wait for no keyboard description.
    XkbIgnoreExtension(True);
    // The graphics library's threads share Xlib with the program's Xlib
    // connection.
    XInitThreads();
    long long end = monotonic_ms() + retry_for_ms;
    int error = 0, number = 0;
    bool ended = false;
    for (;;) {
        errno = 0;
        first = xcb_connect(nullptr, &number);
        error = xcb_connection_has_error(first) ? errno : 0;
        if (error == 0 && !xcb_connection_has_error(first))
            break;
        // Dropped after the server had read the set-up, the connection just
        // ends, and XCB, which reads without blocking, leaves errno at the
        // EAGAIN of its last read before the end: tried again once, as a
        // server gone for good ends connections the same way.
        if (error == EAGAIN && !ended) {
            ended = true;
            error = ECONNRESET;
        }
        xcb_disconnect(first);
        first = nullptr;
        if (error != ECONNRESET || monotonic_ms() >= end)
            break;
        timespec step{0, retry_step_ms * 1000000L};
        nanosleep(&step, nullptr);
    }
    if (first) {
        xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(first));
        for (int i = 0; i < number && s.rem > 0; i++)
            xcb_screen_next(&s);
        if (s.rem > 0) {
            screen = s.data;
            screen_w = s.data->width_in_pixels;
            screen_h = s.data->height_in_pixels;
        }
        return;
    }
    if (error == 0)
        return;
    const char *name = XDisplayName(nullptr);
    if (name && name[0])
        std::snprintf(failure, sizeof failure, "%s: %s", name, std::strerror(error));
    else
        std::snprintf(failure, sizeof failure, "%s", std::strerror(error));
}

bool first_screen_size(int &w, int &h)
{
    w = screen_w;
    h = screen_h;
    return first && screen_w > 0;
}

xcb_connection_t *first_connection()
{
    return first;
}

const xcb_screen_t *first_screen()
{
    return screen;
}

Display *connection()
{
    static bool tried = false;
    if (!first || tried)
        return display;
    tried = true;
    display = XOpenDisplay(nullptr);
    return display;
}

const char *connection_failure()
{
    return failure;
}

void catch_errors()
{
    caught = false;
    before = XSetErrorHandler(note_error);
}

bool errors_caught()
{
    XSync(display, False);
    XSetErrorHandler(before);
    return caught;
}
