// What the screen tests, the benchmark and the screenshot tool use: a
// private X server, a program as a child process, screen read-back and
// decoding, and the page expected for a seed, drawn with the library's own
// font.
#ifndef HARNESS_H
#define HARNESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using clock_type = std::chrono::steady_clock;

// Milliseconds from a to b.
inline double ms_between(clock_type::time_point a, clock_type::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Palette colours as read back: 0 black, 15 white, -1 anything else.
struct Frame {
    int x = 0, y = 0, w = 0, h = 0; // where on the screen it was read
    std::vector<signed char> px;
    int at(int sx, int sy) const
    {
        return px[(sy - y) * w + (sx - x)];
    }
};

// The page's own texts.
extern const char *const header_text;
extern const char *const label_1;
extern const char *const label_2;

struct Row {
    std::string time;  // the waiting-time text
    std::string label; // the reaction label
};

// The 36 rows that seeding the C library's rand() with `seed` gives,
// worked out here from rand() and the formulas of the direct method.
std::vector<Row> expected_rows(unsigned seed);

// The whole page for those rows, drawn with the library into memory.
Frame expected_page(const std::vector<Row> &rows);

// The text in the character cells starting at (x, y), read against the
// library's default font: '?' for a cell that matches no glyph.
std::string read_text(const Frame &f, int x, int y, int len);

// Empty when the two frames agree on the part they share, otherwise a
// short account of where they differ.
std::string differences(const Frame &got, const Frame &want);

// The whole content of a file; empty if it cannot be read.
std::string read_file(const std::string &path);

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
};

// A window's icon from its WM_HINTS: 0xRRGGBB per pixel, -1 where the mask
// leaves it transparent; empty when it has none.
struct Icon {
    int w = 0, h = 0;
    std::vector<long> px;
};

// A private Xvfb with one screen of the given size.
class Xvfb
{
public:
    Xvfb(int w = 1024, int h = 768);
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    const std::string &name() const
    {
        return name_;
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
    // The mapped top-level windows: true for each that is override-redirect.
    std::vector<bool> top_windows(int w, int h) const;
    // The client window of the given title, looked for inside the window
    // manager's frames too; id 0 if there is none.
    WindowInfo find_window(const std::string &title) const;
    Icon icon(unsigned long window) const;
    // Asks the window manager to close the window, as its close button does
    // (_NET_CLOSE_WINDOW to the root window).
    void close_window(unsigned long window) const;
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
    void *dpy_ = nullptr;
    int w_, h_;
};

// Polls the screen of `s` every `step` until `text` stands in the character
// cells starting at (x, y), of the screen or of the inside of `window`: the
// time it was first seen, or nothing once `timeout` has passed.
std::optional<clock_type::time_point> wait_for_text(
    const Xvfb &s, int x, int y, const std::string &text, std::chrono::milliseconds timeout,
    std::chrono::microseconds step = std::chrono::milliseconds(2), unsigned long window = 0);

// Debian's openbox managing the windows of a private X server. Once made,
// it has finished starting: it has answered a request of a client from its
// event loop.
class Openbox
{
public:
    explicit Openbox(const Xvfb &x);
    ~Openbox();
    Openbox(const Openbox &) = delete;
    Openbox &operator=(const Openbox &) = delete;

private:
    pid_t pid_ = -1;
    std::string home_; // its HOME, made for it and removed after
};

// Where a program's standard error goes: a file, or a pipe whose reading
// end is already closed, as when its reader has gone.
enum class Stderr { file, closed_pipe };

// A program run as a child process with exactly the given environment and
// no arguments; its standard output and error go to files. It starts with
// the usual signals at their default, but for those in `ignored`, which it
// starts with ignored, as a shell starts a background job; it writes no
// core file.
class Program
{
public:
    Program(const std::string &path, const std::vector<std::string> &env,
            const std::vector<int> &ignored = {}, Stderr err = Stderr::file);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // The wait status once the process has ended, or nothing if it is still
    // running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running()
    {
        return !wait(std::chrono::milliseconds(0));
    }
    void signal(int sig) const;
    // Whether the process has a socket open, as it has once it has
    // connected to its X server.
    bool has_socket() const;
    // How many times its main thread has gone to sleep of its own accord so
    // far (the kernel's voluntary context switches); -1 once it has ended.
    long sleeps() const;
    std::string out() const;
    std::string err() const;
    pid_t pid() const
    {
        return pid_;
    }
    clock_type::time_point started() const // just before the fork
    {
        return started_;
    }
    clock_type::time_point ended() const // when its end was seen
    {
        return ended_;
    }
    const rusage &usage() const // what it used, once it has ended
    {
        return usage_;
    }

private:
    std::string path_;
    pid_t pid_ = -1;
    int pidfd_ = -1; // readable once the process has ended
    std::optional<int> status_;
    rusage usage_{};
    clock_type::time_point started_;
    std::string out_, err_; // files that take stdout and stderr
    clock_type::time_point ended_;
};

#endif
