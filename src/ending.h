// How the run ends, whatever ends it: Escape or the close button (status
// 0), a start-up failure (status 1 with one line on standard error), the
// X display going away (status 1), or one of the end signals (the process
// ends by that signal). On Windows (ending_windows.cpp): Escape, a close
// request or the end of the session (status 0), or a start-up failure
// (status 1, its line also in a message box); there are no end signals.
#ifndef ENDING_H
#define ENDING_H

// Early in main, before the graphics library starts: the end signals go
// to a watcher of their own, the loss of the display ends the process at
// once, and a closed standard error cannot end it. On Windows: the end of
// the session is watched for, and the system timer is set to 1 ms.
void watch_endings();

// Given to install_allegro in place of atexit(): the library's exit routine
// then runs at most once, at the normal end of the process.
int register_library_exit(void (*f)());

// After install_allegro: the end signals that were ignored at start,
// which the library has taken over, are ignored again, and a crash's
// signals (SIGSEGV and the like) end the process at once, as by default.
void keep_ignored_signals();

// The window's close button, given to set_close_button_callback.
void on_close();

// Whether a signal, the close button or the end of the session has asked
// the run to end. Returns at once.
bool ending();

// Between two drawings: if a signal asked the run to end, the library is
// shut down, which gives the screen mode and the keyboard back, and the
// process ends by that signal; at the end of the session (Windows) the
// process ends here. Returns only if neither has come.
void end_if_asked();

// Says on standard error what could not be set up, and `reason` after it
// unless it is empty; gives the exit status for that, 1.
int fail(const char *what, const char *reason = "");

#endif
