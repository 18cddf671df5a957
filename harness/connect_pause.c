/* Preload for the screen tests: holds the program still just after its
 * first connection to an X server has been made, before the connection's
 * set-up is sent, as a loaded machine may. Once connected it creates the
 * file that CONNECT_PAUSE names and waits, up to 10 s, until that file is
 * removed. Every other connection, and a process forked after the first,
 * goes on unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* Whether the address is an X server's local socket, in the file system
 * or in the abstract namespace (its name then starts with a 0 byte). */
static int is_x_socket(const struct sockaddr *addr, socklen_t len)
{
    static const char name[] = "/tmp/.X11-unix/X";
    const struct sockaddr_un *un = (const struct sockaddr_un *)addr;
    if (addr->sa_family != AF_UNIX || len <= offsetof(struct sockaddr_un, sun_path) + 1)
        return 0;
    const char *p = un->sun_path[0] ? un->sun_path : un->sun_path + 1;
    return strncmp(p, name, sizeof name - 1) == 0;
}

int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    static int (*real)(int, const struct sockaddr *, socklen_t);
    static int done;
    if (!real)
        real = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "connect");
    int r = real(fd, addr, len);
    const char *path = getenv("CONNECT_PAUSE");
    if (r != 0 || done || !path || !is_x_socket(addr, len))
        return r;
    done = 1;
    int f = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (f < 0)
        return r;
    close(f);
    struct timespec step = {0, 1000000};
    for (int i = 0; i < 10000 && access(path, F_OK) == 0; i++)
        nanosleep(&step, NULL);
    return r;
}
