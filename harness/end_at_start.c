/* Preload for the Wine tests: ends a process whose command line holds the
 * text END_AT_START names at once, with status 1, before it runs anything
 * of its own, as Wine's loader ends a process that cannot set up its
 * address space. Every other process goes on unchanged. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void end_at_start(void)
{
    const char *who = getenv("END_AT_START");
    if (!who || !who[0])
        return;
    char line[4096] = {0};
    int f = open("/proc/self/cmdline", O_RDONLY);
    if (f < 0)
        return;
    ssize_t n = read(f, line, sizeof line - 1);
    close(f);
    for (ssize_t i = 0; i < n; i++)
        if (line[i] == '\0')
            line[i] = ' ';
    if (strstr(line, who))
        _exit(1);
}
