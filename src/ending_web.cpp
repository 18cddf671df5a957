// How the run ends in a web browser: Escape in the wait (main returns 0,
// and the page shows its start screen again), or the page being left or
// closed, which ends everything at once. A browser has no signals, no
// close button of the program's own and no screen mode to give back; a
// start-up failure's line goes to standard error, which the page shows on
// its start screen.
#include "ending.h"

#include <cstdio>
#include <cstdlib>

void watch_endings() {}

int register_library_exit(void (*f)())
{
    return std::atexit(f);
}

void note_screen_mode() {}

void keep_ignored_signals() {}

void on_close() {}

bool ending()
{
    return false;
}

void end_if_asked() {}

int fail(const char *what, const char *reason)
{
    if (reason[0])
        std::fprintf(stderr, "Fehler: %s: %s\n", what, reason);
    else
        std::fprintf(stderr, "Fehler: %s\n", what);
    std::fflush(stderr);
    return 1;
}
