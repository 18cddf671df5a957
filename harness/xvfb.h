// A private X server for a test: its start and size, the pixels of its
// screen, keys pressed through XTest, the keyboard grabbed as another client
// would, and the ways it stops answering or ends.
#ifndef XVFB_H
#define XVFB_H

#include <sys/types.h>

#include <string>

#include "frame.h"

// Xlib's own name for a connection, so that users need not include Xlib.
typedef struct _XDisplay Display;

// A private Xvfb with one screen of the given size.
class Xvfb
{
public:
    Xvfb(int w = 1024, int h = 768);
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // The server's process id; -1 once it has ended.
    pid_t pid() const
    {
        return pid_;
    }
    const std::string &name() const
    {
        return name_;
    }
    // This side's connection, for the requests of other rooms (the window
    // queries).
    Display *display() const
    {
        return dpy_;
    }
    // The pixels of a rectangle of the screen, or of the inside of a window
    // in its own coordinates, wherever the window stands at that moment.
    // Throws if the window is not viewable or the rectangle is not all
    // inside it and on the screen.
    Frame grab(int x, int y, int w, int h, unsigned long window = 0) const;
    Frame grab() const
    {
        return grab(0, 0, w_, h_);
    }
    void key(const char *keysym, bool down) const; // XTest
    void tap(const char *keysym) const;            // down and up, back to back
    bool grab_keyboard() const;                    // as another client would
    void ungrab_keyboard() const;
    // Ends the X server at once, as the end of a session does; this side's
    // connection is closed first. Nothing else may be asked of it after.
    void end();
    // Stops the X server (SIGSTOP), as a display that no longer answers;
    // nothing may be asked of it until it is resumed (SIGCONT).
    void stop();
    void resume();

private:
    pid_t pid_ = -1;
    bool stopped_ = false;
    std::string name_;
    Display *dpy_ = nullptr;
    int w_, h_;
};

#endif
