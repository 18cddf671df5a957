/* Preload shim for the screen tests: time() returns the value of the
 * FIXED_TIME environment variable, so a run's seed is known in advance.
 * Without the variable the real clock is used. */
#include <stdlib.h>
#include <time.h>

time_t time(time_t *t)
{
    const char *s = getenv("FIXED_TIME");
    time_t v;
    if (s) {
        v = (time_t)strtoll(s, NULL, 10);
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        v = ts.tv_sec;
    }
    if (t)
        *t = v;
    return v;
}
