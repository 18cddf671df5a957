// How the run ends on Windows.
#include "ending.h"

#include <allegro.h>
#include <winalleg.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace
{

std::atomic<bool> close_request{false};

} // namespace

void watch_endings() {}

int register_library_exit(void (*f)())
{
    return std::atexit(f);
}

void keep_ignored_signals() {}

void on_close()
{
    close_request = true;
}

bool ending()
{
    return close_request;
}

void end_if_signalled() {}

int fail(const char *what, const char *reason)
{
    if (reason[0])
        allegro_message("%s: %s\n", what, reason);
    else
        allegro_message("%s\n", what);
    return 1;
}
