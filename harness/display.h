// A connection to any X display, and what a user does there, as the tests
// do it: the screen's pixels read back, keys pressed through XTest, the
// keyboard grabbed as another client would, windows found, asked to close
// and given the focus. Every request waits for the server's answer (a sync)
// rather than for a time. A private server (XServer) is started with
// -displayfd and can be ended, stopped and resumed.
#ifndef DISPLAY_H
#define DISPLAY_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "frame.h"

// Xlib's own name for a connection, so that users need not include Xlib.
typedef struct _XDisplay Display;

// A screen's or a screen mode's size.
struct Size {
    int w = 0, h = 0;
    bool operator==(const Size &o) const
    {
        return w == o.w && h == o.h;
    }
    bool operator!=(const Size &o) const
    {
        return !(*this == o);
    }
};
std::string text(const Size &s); // "1920x1080"

// A connection to the X display `name` (":N"), such as a private server's
// or Xwayland's.
class XDisplay
{
public:
    // Opens the connection; throws if the display does not answer.
    explicit XDisplay(const std::string &name);
    virtual ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    const std::string &name() const
    {
        return name_;
    }
    // The connection itself, for requests of other modules.
    Display *display() const
    {
        return dpy_;
    }
    // Waits until the server has handled every request sent so far. This,
    // the requests below that wait, and a grab throw once the connection
    // has broken, as when the server goes away, rather than Xlib ending
    // the whole process.
    void sync() const;
    // Whether the connection has broken: nothing asked of it since has
    // reached the server.
    bool lost() const
    {
        return lost_;
    }
    // The screen's size now (a real server's mode can have changed since
    // the connection opened).
    Size size() const;

    // The pixels of a rectangle of the screen, or of the inside of a window
    // in its own coordinates, wherever the window stands at that moment.
    // Throws if the window is not viewable or the rectangle is not all
    // inside it and on the screen.
    Frame grab(int x, int y, int w, int h, unsigned long window = 0) const;
    Frame grab() const; // the whole screen

    // XTest: a key down or up, and both back to back, as only XTest can.
    void key(const char *keysym, bool down) const;
    void tap(const char *keysym) const;
    // A key pressed and let go `held` later, as a hand does: under Wine a
    // press and release back to back do not reach the program.
    void press(const char *keysym,
               std::chrono::milliseconds held = std::chrono::milliseconds(50)) const;
    // `modifier` held while `keysym` is pressed, as a hand does (Alt+F4,
    // Alt+Tab): a window manager acts on the release of the modifier.
    void press_with(const char *modifier, const char *keysym) const;

    // A click of the left button at (x, y) inside `window` (of the screen
    // with 0): the pointer moved there, the button pressed and let go.
    void click(int x, int y, unsigned long window = 0) const;

    // The keyboard grabbed and let go again, as another client does.
    bool grab_keyboard() const;
    void ungrab_keyboard() const;
    // Whether another client could grab the keyboard, or the pointer, now:
    // no one else holds them. Released again at once.
    bool keyboard_free() const;
    bool pointer_free() const;

protected:
    XDisplay() = default;
    // Opens the connection to `name`; false if it does not answer.
    bool connect(const std::string &name);
    void disconnect();
    // Throws if the connection has broken.
    void check() const;

private:
    std::string name_;
    Display *dpy_ = nullptr;
    bool lost_ = false;
};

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
    // WM_CLASS's name and class: under Wine both the program's file name,
    // as gillespie.exe or notepad.exe.
    std::string class_name;
    std::string instance;
};

// A window's icon from its WM_HINTS: 0xRRGGBB per pixel, -1 where the mask
// leaves it transparent; empty when it has none.
struct Icon {
    int w = 0, h = 0;
    std::vector<long> px;
};

// Every client window of that title, looked for inside the window
// manager's frames too, in the order the tree is walked: a Windows
// program's message box has the title of the program's window.
std::vector<WindowInfo> find_windows(const XDisplay &d, const std::string &title);
// The first of them; id 0 if there is none.
WindowInfo find_window(const XDisplay &d, const std::string &title);
// The shown ones.
std::vector<WindowInfo> shown_windows(const XDisplay &d, const std::string &title);
// A shown window whose WM_CLASS name is `instance` (a Windows program's
// file name under Wine); id 0 if there is none.
WindowInfo shown_window_of_class(const XDisplay &d, const std::string &instance);
// The window that holds a page of w x h titled `title`: shown, of that
// size; 0 while there is none.
unsigned long page_window(const XDisplay &d, const std::string &title, int w = 1024, int h = 768);

// Where `text` (UTF-8, shown in Latin-1), drawn black on white in the
// server's own "fixed" font, stands in the window's pixels: its top-left
// corner, or (-1, -1). An ASCII stand-in for an umlaut ("fur" for "für")
// has other pixels. Throws if the server has no such font.
std::pair<int, int> find_fixed_font_text(const XDisplay &d, unsigned long window,
                                         const std::string &text);

// The innermost shown window of w x h, one with no windows inside it: the
// one a program draws in, inside the frames and the windows made around
// it, such as the library's under Xwayland, whose pixels the windows
// around it do not show. 0 while there is none.
unsigned long innermost_window(const XDisplay &d, int w, int h);

// The mapped top-level windows of the given size: true for each that is
// override-redirect.
std::vector<bool> top_windows(const XDisplay &d, int w, int h);

Icon icon(const XDisplay &d, unsigned long window);

// Whether a window manager runs (_NET_SUPPORTING_WM_CHECK names a window
// that is there).
bool window_manager_runs(const XDisplay &d);

// The window's close button: the request goes to the window manager where
// one runs (_NET_CLOSE_WINDOW to the root window), else to the window
// itself, as a window manager sends it (WM_DELETE_WINDOW).
void close_window(const XDisplay &d, unsigned long window);

// Asks the window manager to make the window the active one, with the
// keyboard focus, as a click on its taskbar entry does (_NET_ACTIVE_WINDOW).
void activate(const XDisplay &d, unsigned long window);

// The window that has the keyboard focus (PointerRoot is 1, None 0).
unsigned long focused_window(const XDisplay &d);

// Closes the connection of the client that owns `window`, as xkill does.
void kill_client(const XDisplay &d, unsigned long window);

// A private X server for a test, started as a child with -displayfd and
// connected to; ended when it goes (SIGTERM, then SIGKILL after a grace).
class XServer : public XDisplay
{
public:
    ~XServer() override;

    // The server's process id; -1 once it has ended.
    pid_t pid() const
    {
        return pid_;
    }
    // Ends the server at once, as the end of a session does; this side's
    // connection is closed first. Nothing else may be asked of it after.
    void end();
    // Stops the server (SIGSTOP), as a display that no longer answers;
    // nothing may be asked of it until it is resumed (SIGCONT).
    void stop();
    void resume();

protected:
    XServer() = default;
    // Starts `argv` with "-displayfd N" added and waits up to `timeout` for
    // the display number it writes there; then connects. Returns false if
    // none came, the server still running (see `pid`); throws if the
    // display then does not answer.
    bool start(std::vector<std::string> argv, std::chrono::milliseconds timeout);
    // Ends the server: SIGTERM, and SIGKILL after `grace`. Once only.
    void finish(std::chrono::milliseconds grace = std::chrono::milliseconds::max());

private:
    pid_t pid_ = -1;
    bool stopped_ = false;
};

#endif
