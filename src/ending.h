// How the run ends, whatever ends it: Escape or the close button (status
// 0), a start-up failure (status 1 with one line on standard error), the
// X display going away (status 1), or one of the end signals (the process
// ends by that signal). On Windows (ending_windows.cpp): Escape, a close
// request or the end of the session (status 0), or a start-up failure
// (status 1, its line also in a message box); there are no end signals.
#ifndef ENDING_H
#define ENDING_H

// First thing in main, before the graphics library starts: the end signals
// go to a watcher of their own, the loss of the display ends the process
// at once, and a closed standard error cannot end it. On Windows: the end
// of the session is watched for, and the system timer is set to 1 ms.
void watch_endings();

// Given to install_allegro in place of atexit(): the library's exit routine
// then runs at most once, at the normal end of the process.
int register_library_exit(void (*f)());

// Just before the page may switch the screen's mode: the mode to give back
// at the end is noted by then. On X11 the keeper notes it, and this waits
// for that (keeper.h); on Windows the mode is noted here, and every ending
// sets it back once the page was full screen.
void note_screen_mode();

// Where the screen is smaller than w x h in either direction, after
// note_screen_mode(): switches it to a mode that holds the page where the
// screen offers one and its mode comes back after every ending. True
// where the screen then holds the page.
bool hold_page(int w, int h);

// Why the graphics library could not reach the display, as the system
// says, where the library gives no reason of its own; empty if unknown.
const char *display_failure();

// After install_allegro: the end signals that were ignored at start,
// which the library has taken over, are ignored again, and a crash's
// signals (SIGSEGV and the like) end the process at once, as by default.
void keep_ignored_signals();

// The window's close button, given to set_close_button_callback.
void on_close();

// Whether a signal or the close button has asked the run to end.
bool ending();

// If a signal asked the run to end: the library is shut down, which gives
// the screen mode and the keyboard back, and the process ends by that
// signal. Returns only if no signal has come.
void end_if_signalled();

// Says on standard error what could not be set up, and `reason` after it
// unless it is empty; gives the exit status for that, 1.
int fail(const char *what, const char *reason = "");

#endif
