// The program's own connection to the X server, opened first thing, before
// the keeper and the graphics library connect. While it is open the server
// cannot regenerate under the program: an X server started without
// -noreset regenerates when its last client leaves and drops a connection
// it has taken in but not yet set up, and the keeper, which on a server
// that cannot switch modes leaves at once, was often that last client.
// It is the protocol's handshake alone (XCB), which also gives the
// screen's size: Xlib's own opening waits for three answers more, which
// hold up the whole start on a slow network link. An Xlib connection of
// the program's switches a short screen's mode and shows a start-up
// failure's window, opened where one of them is needed.
#ifndef CONNECTION_H
#define CONNECTION_H

typedef struct _XDisplay Display;
typedef struct xcb_connection_t xcb_connection_t;
struct xcb_screen_t;

// Has the loss of the display end the process at once, with one line
// saying why (ending_posix.cpp); set before the first connection, so that
// a server gone in the first moments ends the run as at any other.
void watch_display_loss();

// Opens the connection. Where a regenerating server drops it, tries again
// every few milliseconds for a short time; any other failure is final.
void connect_first();

// The size of the screen as the first connection found it when it opened;
// false where the display could not be reached.
bool first_screen_size(int &w, int &h);

// The first connection and the screen it reached, for requests the
// program sends without waiting for an answer; null where the display
// could not be reached.
xcb_connection_t *first_connection();
const xcb_screen_t *first_screen();

// The program's Xlib connection, opened at the first call on the display
// the first connection reached; null where it cannot be opened.
Display *connection();

// Why the display could not be reached, as the system says (such as
// ":4097: Connection refused"); empty where it was reached or the system
// gives no reason.
const char *connection_failure();

// Between these two, an X error on the connection (the server refusing a
// mode, or the focus for a window not yet shown) is noted instead of
// ending the process; other connections' errors go to the handler there
// was. The second gives whether one came, once the server has answered
// all requests so far.
void catch_errors();
bool errors_caught();

#endif
