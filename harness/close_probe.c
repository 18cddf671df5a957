/* Preload probe for the screen tests: notes each time the program closes
 * its X display, which the graphics library does in its exit routine, by
 * appending a line to the file that CLOSE_PROBE names. The call itself goes
 * on to Xlib unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

typedef struct _XDisplay Display;

int XCloseDisplay(Display *d)
{
    static int (*real)(Display *);
    const char *path = getenv("CLOSE_PROBE");
    if (!real)
        real = (int (*)(Display *))dlsym(RTLD_NEXT, "XCloseDisplay");
    if (path) {
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (fd >= 0) {
            static const char line[] = "XCloseDisplay\n";
            (void)!write(fd, line, sizeof line - 1);
            close(fd);
        }
    }
    return real(d);
}
