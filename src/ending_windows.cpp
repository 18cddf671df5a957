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
// The library's own lock of the screen (gfx_crit_sect).
#include <allegro/platform/aintwin.h>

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
// Set by the main thread once it has stopped for the end of the session:
// a manual-reset event, made by watch_endings().
HANDLE main_stopped = nullptr;
// The longest the end of the session waits for the main thread to stop,
// should it never get there: under the 5 s after which Windows, and
// Wine's wineboot, offer the user to end a program that has not answered
// the end of the session as hung, and longer than a loaded machine has
// kept the main thread from the cores (docs/endings.md).
constexpr DWORD stop_wait_ms = 4000;

void (*library_exit)() = nullptr;

// The library's exit routine, which leaves full screen, and then the
// screen's own mode set back.
void exit_library()
{
    library_exit();
    give_mode_back();
}

// Whether this thread holds the library's lock of the screen, which the
// main thread takes for each drawing.
bool holding_the_screen()
{
    return reinterpret_cast<DWORD_PTR>(gfx_crit_sect.OwningThread) == GetCurrentThreadId();
}

// Waits on the library's window thread, up to stop_wait_ms, until the main
// thread has stopped between two drawings. Meanwhile the messages other
// threads send to this thread's windows are delivered, as the library's
// own message loop delivers them: the main thread's drawing may send one
// and wait for its answer (the library hands work to its window thread
// so), and would otherwise never get to its stop. Where this thread
// holds the screen's lock itself (a message that came while it was busy
// with the screen), the main thread cannot be inside a drawing, and may
// wait for that lock: there is nothing to wait for.
void wait_for_the_main_thread()
{
    if (holding_the_screen())
        return;
    // Without the event, the wait lasts its whole bound.
    DWORD events = main_stopped ? 1 : 0;
    DWORD start = GetTickCount();
    for (;;) {
        DWORD waited = GetTickCount() - start;
        if (waited >= stop_wait_ms)
            return;
        DWORD woken = MsgWaitForMultipleObjectsEx(events, &main_stopped, stop_wait_ms - waited,
                                                  QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        if (woken != WAIT_OBJECT_0 + events)
            return;
        // Delivers the messages sent meanwhile, and takes none from the
        // queue.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// Sees each message to the library's window before the library does,
// which leaves the end of the session to Windows' default handling: the
// session may end, and once WM_ENDSESSION has been answered Windows ends
// the process, wherever its threads are, with a status of its own. Here
// the session may always end, answered at once; when it does end, there
// is nothing to save, so the process ends right there with status 0,
// without the library's exit routine, once the main thread has stopped
// between two drawings: ended in the middle of one, its drawing may still
// run on while the process comes down (docs/endings.md). The user's mode
// is set back first: Windows restores it when the process ends, Wine does
// not. Returns 0 for a message handled here, with its result in *result.
int before_library(HWND, UINT message, WPARAM wparam, LPARAM, int *result)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        *result = TRUE;
        return 0;
    case WM_ENDSESSION:
        if (wparam && !session_ends.exchange(true)) {
            wait_for_the_main_thread();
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
    main_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
    // once the window thread's wait is over.
    if (session_ends) {
        if (main_stopped)
            SetEvent(main_stopped);
        Sleep(stop_wait_ms + 1000);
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
