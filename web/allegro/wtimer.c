/* The timer driver of the browser platform. With one thread, the library's
 * timer callbacks run when the program yields to the browser, in rest()
 * and its kin, each time for all the time gone since the last run; rest()
 * itself gives the browser the time it waits (Asyncify), so that the page
 * is painted and keys come meanwhile. */
#include "aintweb.h"

#include <emscripten.h>

#include <math.h>

static int running = FALSE;
/* When the callbacks last ran, on the browser's monotonic clock (ms). */
static double last_ms = 0;

static int web_timer_init(void)
{
    last_ms = emscripten_get_now();
    running = TRUE;
    return 0;
}

static void web_timer_exit(void)
{
    running = FALSE;
}

void _web_run_timers(void)
{
    double now, gone;
    long ticks;
    if (!running)
        return;
    now = emscripten_get_now();
    gone = now - last_ms;
    ticks = (long)floor(gone * TIMERS_PER_SECOND / 1000.0);
    if (ticks <= 0)
        return;
    last_ms += ticks * 1000.0 / TIMERS_PER_SECOND;
    /* A tick's count fits an int for half an hour: a longer time (a tab
     * hidden for long) is handed on a second at a time. */
    while (ticks > 0) {
        long step = ticks < TIMERS_PER_SECOND ? ticks : TIMERS_PER_SECOND;
        _handle_timer_tick((int)step);
        ticks -= step;
    }
}

/* A callback is called at least once, and between yields, until the time
 * is over. */
static void web_rest(unsigned int ms, void (*callback)(void))
{
    double end;
    if (!callback) {
        _web_yield(ms);
        return;
    }
    end = emscripten_get_now() + ms;
    do {
        callback();
        _web_yield(0);
    } while (emscripten_get_now() < end);
}

TIMER_DRIVER timer_web = {TIMER_WEB,      empty_string,   empty_string, "Browser timer",
                          web_timer_init, web_timer_exit, NULL, /* install_int: the library's own
                                                                   queue, run by _web_run_timers */
                          NULL,                                 /* remove_int */
                          NULL,                                 /* install_param_int */
                          NULL,                                 /* remove_param_int */
                          NULL,                                 /* can_simulate_retrace */
                          NULL,                                 /* simulate_retrace */
                          web_rest};
