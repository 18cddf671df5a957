// Letting X errors pass around requests that can fail because another
// client changed a window meanwhile; shared by the X server's screen
// read-back and the window queries.
#ifndef XERRORS_H
#define XERRORS_H

#include <X11/Xlib.h>

// Xlib's default error handler ends the process. While an ErrorTrap lives,
// errors are let pass instead, and each request's own result says it
// failed.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display *d) : dpy_(d)
    {
        XSync(dpy_, False);
        old_ = XSetErrorHandler(let_pass);
    }
    ~ErrorTrap()
    {
        XSync(dpy_, False);
        XSetErrorHandler(old_);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

private:
    static int let_pass(Display *, XErrorEvent *)
    {
        return 0;
    }
    Display *dpy_;
    XErrorHandler old_;
};

#endif
