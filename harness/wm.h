// Debian's openbox managing the windows of an X server; the windows
// themselves are looked at and asked to close through harness/display.h.
#ifndef WM_H
#define WM_H

#include <sys/types.h>

#include <string>

#include "display.h"

// Debian's openbox managing the windows of an X server. Once made,
// it has finished starting: it has answered a request of a client from its
// event loop.
class Openbox
{
public:
    explicit Openbox(const XDisplay &x);
    // The same on the X display `display` (":N"), such as a real server's.
    explicit Openbox(const std::string &display);
    ~Openbox();
    Openbox(const Openbox &) = delete;
    Openbox &operator=(const Openbox &) = delete;

private:
    pid_t pid_ = -1;
    std::string home_; // its HOME, made for it and removed after
};

#endif
