// The windows on a private X server: Debian's openbox to manage them, and
// what a window manager sees of a window: found by its title, its place,
// the size it asks to keep, its frame, its icon; and asking it to close.
#ifndef WM_H
#define WM_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "xvfb.h"

// A top-level window as a window manager sees it, at the moment it was
// looked up.
struct WindowInfo {
    unsigned long id = 0; // 0: no such window
    std::string title;    // _NET_WM_NAME, else WM_NAME
    int x = 0, y = 0;     // where its inside starts on the screen
    int w = 0, h = 0;
    bool viewable = false; // mapped, and so are all its ancestors
    // The size it asks the window manager to keep (WM_NORMAL_HINTS with
    // the same minimum and maximum); 0 x 0 when it asks for none.
    int fixed_w = 0, fixed_h = 0;
    // _NET_FRAME_EXTENTS, left, right, top, bottom: the window manager's
    // decoration, empty when it has none.
    std::vector<long> frame;
    // WM_CLASS's class: under Wine the program's file name, as gillespie.exe.
    std::string class_name;
};

// A window's icon from its WM_HINTS: 0xRRGGBB per pixel, -1 where the mask
// leaves it transparent; empty when it has none.
struct Icon {
    int w = 0, h = 0;
    std::vector<long> px;
};

// The mapped top-level windows of the given size on `x`: true for each that
// is override-redirect.
std::vector<bool> top_windows(const Xvfb &x, int w, int h);

// The client window of the given title, looked for inside the window
// manager's frames too; id 0 if there is none.
WindowInfo find_window(const Xvfb &x, const std::string &title);
// Every client window of that title, in the order the tree is walked: a
// Windows program's message box has the title of the program's window.
std::vector<WindowInfo> find_windows(const Xvfb &x, const std::string &title);
// The same on any display, such as a real X server's.
std::vector<WindowInfo> find_windows(Display *dpy, const std::string &title);

Icon icon(const Xvfb &x, unsigned long window);

// Asks the window manager to close the window, as its close button does
// (_NET_CLOSE_WINDOW to the root window).
void close_window(const Xvfb &x, unsigned long window);

// Asks the window manager to make the window the active one, with the
// keyboard focus, as a click on its taskbar entry does (_NET_ACTIVE_WINDOW).
void activate(const Xvfb &x, unsigned long window);

// The window that has the keyboard focus (PointerRoot is 1, None 0).
unsigned long focused_window(const Xvfb &x);

// Debian's openbox managing the windows of a private X server. Once made,
// it has finished starting: it has answered a request of a client from its
// event loop.
class Openbox
{
public:
    explicit Openbox(const Xvfb &x);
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
