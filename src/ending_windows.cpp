// How the run ends on Windows: Escape, a close request or the end of the
// user's session (status 0), or a start-up failure (status 1, with its line
// in a message box). Windows has no end signals; a close request comes as
// WM_CLOSE to the library's window, from its close button, Alt+F4 or the
// task manager, and the library passes it to the close button callback.
//
// Where the page was full screen, every ending sets the user's mode back
// (screen.h).
#include "ending.h"
#include "screen.h"

#include <allegro.h>
#include <winalleg.h>

#include <mmsystem.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace
{

constexpr wchar_t box_title[] = L"Gillespie-Algorithmus";

// Set on the library's window thread: a close request, or the session
// ending.
std::atomic<bool> close_request{false};
std::atomic<bool> session_ends{false};
// Set on the main thread once it has stopped for the end of the session.
std::atomic<bool> main_stopped{false};
// How long the end of the session waits for the main thread to stop: a
// pause step and a row's drawing, on a loaded machine.
constexpr int stop_wait_ms = 1000;

void (*library_exit)() = nullptr;

// The library's exit routine, which leaves full screen, and then the
// screen's own mode set back.
void exit_library()
{
    library_exit();
    give_mode_back();
}

// Sees each message to the library's window before the library does,
// which leaves the end of the session to Windows' default handling: the
// session may end, and once WM_ENDSESSION has been answered Windows ends
// the process, wherever its threads are, with a status of its own. Here
// the session may always end, answered at once; when it does end, there
// is nothing to save, so the process ends right there with status 0,
// without the library's exit routine, once the main thread has stopped
// between two drawings: ended in the middle of one, Wine's process died
// of a segmentation fault (docs/endings.md). The user's mode is set back
// first: Windows restores it when the process ends, Wine does not.
// Returns 0 for a message handled here, with its result in *result.
int before_library(HWND, UINT message, WPARAM wparam, LPARAM, int *result)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        *result = TRUE;
        return 0;
    case WM_ENDSESSION:
        if (wparam) {
            session_ends = true;
            for (int waited = 0; !main_stopped && waited < stop_wait_ms; waited += 10)
                Sleep(10);
            give_mode_back();
            TerminateProcess(GetCurrentProcess(), 0);
        }
        *result = 0;
        return 0;
    default:
        return 1;
    }
}

} // namespace

void watch_endings()
{
    win_set_msg_pre_proc(before_library);
    // The pauses sleep in steps of 10 ms or less; Windows' default timer
    // tick is 15.6 ms, and a sleep lasts to a tick, so every step would last
    // a tick or two. At 1 ms the steps are about as long as asked. Windows
    // gives the period back when the process ends. Should it refuse, a row
    // may come up to a tick late, but the rows' fixed deadlines keep the
    // cadence from drifting.
    if (timeBeginPeriod(1) != TIMERR_NOERROR)
        return;
}

int register_library_exit(void (*f)())
{
    library_exit = f;
    return std::atexit(exit_library);
}

void keep_ignored_signals() {}

void on_close()
{
    close_request = true;
}

bool ending()
{
    return session_ends || close_request;
}

void end_if_asked()
{
    // At the end of the session the main thread stops here for the window
    // thread to end the process; should that fail, the run ends from here
    // a few seconds later.
    if (session_ends) {
        main_stopped = true;
        Sleep(5000);
    }
}

int fail(const char *what, const char *reason)
{
    char line[512];
    if (reason[0])
        std::snprintf(line, sizeof line, "Fehler: %s: %s", what, reason);
    else
        std::snprintf(line, sizeof line, "Fehler: %s", what);
    // A program started from a console (or by a test) also has the line
    // on standard error; a double-clicked one has no standard error.
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    // The box comes whether or not the library started, so it is Windows'
    // own, with the line turned from UTF-8 into Windows' UTF-16.
    wchar_t text[512];
    if (MultiByteToWideChar(CP_UTF8, 0, line, -1, text, sizeof text / sizeof text[0]) == 0)
        text[0] = L'\0';
    MessageBoxW(nullptr, text, box_title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return 1;
}
