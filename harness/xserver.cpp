// The private X server, its window manager, the program as a child process,
// and XTest input.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harness.h"

// Runs a program under test on a private X server and reads back what it shows. The Xvfb
// constructor forks the server and opens the connection that its other methods share. The Openbox
// constructor takes that display's name and returns only once the window manager answers, so a
// Program started afterwards finds it ready. Input goes in through key() and tap(), and
// wait_for_text() calls grab() until the text appears. Program keeps its child's output in
// temporary files and its end in a pidfd. The destructors end and reap children that are still
// running.
#define DPY static_cast<Display *>(dpy_)

Xvfb::Xvfb(int w, int h) : w_(w), h_(h)
{
    // With -displayfd the server picks a free display number itself and writes it into this pipe,
    // so tests running side by side need not agree on numbers.
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with a test that is killed
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string fd = std::to_string(fds[1]);
        std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
        // For a size of 1024 by 768 the screen argument is "1024x768x24", which gives 24-bit
        // pixels.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        // Reached only if the exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or a server that dies early would never show
    // up as end of file below.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // The 10 s limit applies to each byte, not to the whole number. The bytes '9', '9', newline
    // give "99" and the name ":99"; a timeout or end of file before any digit leaves the string
    // empty.
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
    dpy_ = XOpenDisplay(name_.c_str());
    if (!dpy_)
        throw std::runtime_error("cannot open " + name_);
}

Xvfb::~Xvfb()
{
    // A stopped server would neither answer XCloseDisplay nor act on SIGTERM, so it has to run
    // again first.
    resume();
    if (dpy_)
        XCloseDisplay(DPY);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void Xvfb::end()
{
    if (dpy_)
        XCloseDisplay(DPY);
    // Keeps the destructor from closing the connection a second time. The process itself is reaped
    // there.
    dpy_ = nullptr;
    // At once: the kernel closes every client's connection together.
    kill(pid_, SIGKILL);
}

void Xvfb::stop()
{
    kill(pid_, SIGSTOP);
    stopped_ = true;
}

void Xvfb::resume()
{
    // Sends nothing unless stop() came before, so the destructor can call this without checking.
    if (stopped_)
        kill(pid_, SIGCONT);
    stopped_ = false;
}

namespace
{

// Xlib's default error handler ends the process. Around requests that can
// fail because another client changed a window meanwhile, errors are let
// pass instead, and each request's own result says it failed.
int let_pass(Display *, XErrorEvent *)
{
    return 0;
}

// X errors arrive later than the requests that caused them, so both ends synchronise. Errors from
// earlier requests still reach the old handler, and those from inside the scope reach let_pass.
// The handler belongs to the whole process, not to this connection.
struct ErrorTrap {
    Display *dpy;
    XErrorHandler old;
    explicit ErrorTrap(Display *d) : dpy(d)
    {
        XSync(dpy, False);
        old = XSetErrorHandler(let_pass);
    }
    ~ErrorTrap()
    {
        XSync(dpy, False);
        XSetErrorHandler(old);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;
};

std::string hex(unsigned long v)
{
    char s[24];
    std::snprintf(s, sizeof s, "0x%lx", v);
    return s;
}

} // namespace

// Window 0 means the root, whose coordinates are those of the screen. The trap has a scope of its
// own, so the old handler is back before the result is checked, also when one of the checks
// throws.
Frame Xvfb::grab(int x, int y, int w, int h, unsigned long window) const
{
    Window from = window ? window : DefaultRootWindow(DPY);
    XImage *img = nullptr;
    {
        ErrorTrap trap(DPY);
        XWindowAttributes a;
        if (window) {
            // The server reads a window's pixels where the window stands at
            // the moment of the request, but only while all of the
            // rectangle can be seen on the screen.
            int sx = 0, sy = 0;
            Window child;
            if (!XGetWindowAttributes(DPY, window, &a) || a.map_state != IsViewable)
                throw std::runtime_error("window " + hex(window) + " is not viewable");
            XTranslateCoordinates(DPY, window, DefaultRootWindow(DPY), x, y, &sx, &sy, &child);
            // Both limits count: in a window 300 wide, x = 290 with w = 16 ends at 306 and throws,
            // and so does a rectangle reaching past the screen's edge though it lies inside the
            // window.
            if (x < 0 || y < 0 || x + w > a.width || y + h > a.height || sx < 0 || sy < 0 ||
                sx + w > w_ || sy + h > h_)
                throw std::runtime_error("the rectangle is not all inside window " + hex(window) +
                                         " and on the screen");
        }
        // The window can still move or vanish after the checks. The request then fails with an
        // error that the trap lets pass, and the null image is reported below.
        img = XGetImage(DPY, from, x, y, w, h, AllPlanes, ZPixmap);
    }
    if (!img)
        throw std::runtime_error("XGetImage failed on " + hex(from));
    Frame f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.px.resize(w * h);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            unsigned long v = XGetPixel(img, i, j) & 0xffffff;
            // Black becomes 0, white 15 and any other colour -1. Pixels are stored row by row:
            // with w = 8, the pixel at i = 3, j = 2 has index 19.
            f.px[j * w + i] = v == 0 ? 0 : v == 0xffffff ? 15 : -1;
        }
    XDestroyImage(img);
    return f;
}

// A key pressed with `down` true stays down until a second call releases it. The flush sends the
// event but does not wait for the server to handle it.
void Xvfb::key(const char *keysym, bool down) const
{
    KeyCode code = XKeysymToKeycode(DPY, XStringToKeysym(keysym));
    XTestFakeKeyEvent(DPY, code, down, CurrentTime);
    XFlush(DPY);
}

void Xvfb::tap(const char *keysym) const
{
    KeyCode code = XKeysymToKeycode(DPY, XStringToKeysym(keysym));
    XTestFakeKeyEvent(DPY, code, True, CurrentTime);
    XTestFakeKeyEvent(DPY, code, False, CurrentTime);
    XFlush(DPY);
}

bool Xvfb::grab_keyboard() const
{
    // The result is something other than GrabSuccess when, for example, another client already
    // holds the keyboard.
    int r = XGrabKeyboard(DPY, DefaultRootWindow(DPY), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime);
    XSync(DPY, False);
    return r == GrabSuccess;
}

void Xvfb::ungrab_keyboard() const
{
    XUngrabKeyboard(DPY, CurrentTime);
    // Waits until the server has carried out the release, so a grab attempted by another client
    // afterwards does not meet this one.
    XSync(DPY, False);
}

// Gives one entry for each viewable child of the root with exactly this size, from the bottom of
// the stack to the top. The entry is true if the window bypasses the window manager
// (override_redirect). Sizes do not include the border.
std::vector<bool> Xvfb::top_windows(int w, int h) const
{
    ErrorTrap trap(DPY); // a window can go between the two requests
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::vector<bool> found;
    XQueryTree(DPY, DefaultRootWindow(DPY), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; i++) {
        XWindowAttributes a;
        // A window destroyed since the query makes this call return 0 and is skipped.
        if (XGetWindowAttributes(DPY, children[i], &a) && a.map_state == IsViewable &&
            a.width == w && a.height == h)
            found.push_back(a.override_redirect);
    }
    if (children)
        XFree(children);
    return found;
}

namespace
{

// A property of `w` as bytes (8-bit formats) or longs (32-bit formats).
template <typename T> std::vector<T> property(Display *dpy, Window w, const char *name, Atom type)
{
    Atom actual;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    std::vector<T> v;
    // The length limit is counted in 32-bit units, so up to 262144 bytes are read. Xlib hands out
    // 32-bit items as longs even where a long has 64 bits, so T must be long for those.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1 << 16, False, type, &actual,
                           &format, &n, &after, &data) == Success &&
        data) {
        // A property of another type counts as absent and gives an empty vector.
        if (actual == type)
            v.assign(reinterpret_cast<T *>(data), reinterpret_cast<T *>(data) + n);
        XFree(data);
    }
    return v;
}

// The UTF-8 title comes first, then the older WM_NAME if it has type STRING. A window with neither
// has an empty title.
std::string title_of(Display *dpy, Window w)
{
    std::vector<char> t =
        property<char>(dpy, w, "_NET_WM_NAME", XInternAtom(dpy, "UTF8_STRING", False));
    if (t.empty())
        t = property<char>(dpy, w, "WM_NAME", XA_STRING);
    return std::string(t.begin(), t.end());
}

// Searches depth first, a window before its children, and gives the first match or 0. It has to go
// below the root's children because a window manager may put a client's window inside a frame of
// its own.
Window find_titled(Display *dpy, Window w, const std::string &title)
{
    if (title_of(dpy, w) == title)
        return w;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n))
        for (unsigned i = 0; i < n && !found; i++)
            found = find_titled(dpy, children[i], title);
    if (children)
        XFree(children);
    return found;
}

} // namespace

WindowInfo Xvfb::find_window(const std::string &title) const
{
    // Other clients make and destroy windows while the tree is walked.
    ErrorTrap trap(DPY);
    WindowInfo info;
    Window w = find_titled(DPY, DefaultRootWindow(DPY), title);
    if (!w)
        return info;
    info.id = w;
    info.title = title_of(DPY, w);
    XWindowAttributes a;
    Window child;
    if (XGetWindowAttributes(DPY, w, &a)) {
        info.w = a.width;
        info.h = a.height;
        info.viewable = a.map_state == IsViewable;
        // The position in the attributes is relative to the parent, which may be a frame, so the
        // window's own origin is translated to the screen instead.
        XTranslateCoordinates(DPY, w, DefaultRootWindow(DPY), 0, 0, &info.x, &info.y, &child);
    }
    XSizeHints hints;
    long given = 0;
    // The size counts as fixed only if minimum and maximum agree both ways: 640x480 for both gives
    // 640 and 480, while a maximum width of 800 leaves the fields at their defaults.
    if (XGetWMNormalHints(DPY, w, &hints, &given) && (hints.flags & PMinSize) &&
        (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
        hints.min_height == hints.max_height) {
        info.fixed_w = hints.min_width;
        info.fixed_h = hints.min_height;
    }
    // The widths of the left, right, top and bottom borders, in that order; empty if the property
    // is not set.
    info.frame = property<long>(DPY, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    return info;
}

Icon Xvfb::icon(unsigned long window) const
{
    Icon icon;
    XWMHints *hints = XGetWMHints(DPY, window);
    if (!hints)
        return icon;
    // A field of the hints is valid only if its flag is set.
    Pixmap pix = hints->flags & IconPixmapHint ? hints->icon_pixmap : 0;
    Pixmap mask = hints->flags & IconMaskHint ? hints->icon_mask : 0;
    XFree(hints);
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    if (!pix || !XGetGeometry(DPY, pix, &root, &x, &y, &w, &h, &border, &depth))
        return icon;
    XImage *img = XGetImage(DPY, pix, 0, 0, w, h, AllPlanes, ZPixmap);
    // The mask is one bit deep, so only plane 1 is read.
    XImage *bits = mask ? XGetImage(DPY, mask, 0, 0, w, h, 1, XYPixmap) : nullptr;
    if (!img)
        return icon;
    icon.w = w;
    icon.h = h;
    for (unsigned j = 0; j < h; j++)
        for (unsigned i = 0; i < w; i++) {
            bool shown = !bits || XGetPixel(bits, i, j);
            // Pixels hidden by the mask are -1, which no colour can equal after the cut to 24
            // bits. Without a mask all pixels are shown.
            icon.px.push_back(shown ? static_cast<long>(XGetPixel(img, i, j) & 0xffffff) : -1);
        }
    XDestroyImage(img);
    if (bits)
        XDestroyImage(bits);
    return icon;
}

// The request goes to the root with the masks a window manager listens for, so the manager
// receives it, not the window. This returns without waiting for the window to close.
void Xvfb::close_window(unsigned long window) const
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(DPY, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2; // from a pager or taskbar: a direct user action
    XSendEvent(DPY, DefaultRootWindow(DPY), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(DPY);
}

namespace
{

// Whether a window manager answers, within `timeout`, a client that asks
// it for the frame extents of a window not yet mapped: an EWMH window
// manager does that from its event loop, so once it has, it has finished
// starting. Openbox 3.6 looks ahead through the events that come while it
// starts and keeps them in a queue of its own, which its event loop only
// looks at when the next event arrives; a request can wait there, so the
// request is sent again every 50 ms until the answer comes.
bool answers_requests(const std::string &display, std::chrono::milliseconds timeout)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    Window root = DefaultRootWindow(d);
    Window w = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    // Selected before the first request, or the answer could come unnoticed.
    XSelectInput(d, w, PropertyChangeMask);
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = w;
    ask.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    ask.xclient.format = 32;
    bool answered = false;
    auto end = clock_type::now() + timeout;
    while (!answered && clock_type::now() < end) {
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
        XFlush(d);
        // The last round is cut short so that resending never runs past the whole timeout.
        auto again = std::min(end, clock_type::now() + std::chrono::milliseconds(50));
        while (!answered && clock_type::now() < again) {
            // Xlib may already have read events into its own queue, where poll() cannot see them,
            // so the queue is emptied before each wait.
            while (!answered && XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                answered = e.type == PropertyNotify && e.xproperty.window == w &&
                           e.xproperty.atom == extents && e.xproperty.state == PropertyNewValue;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(again - clock_type::now());
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            // The cast rounds down, so 12.6 ms left becomes 12; the added millisecond keeps the
            // poll from waking just before the round is over.
            if (!answered && left.count() > 0)
                poll(&p, 1, static_cast<int>(left.count()) + 1);
        }
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return answered;
}

} // namespace

Openbox::Openbox(const Xvfb &x)
{
    std::string display = "DISPLAY=" + x.name();
    // A home of its own, so that no user configuration takes part.
    char home[] = "/tmp/openbox-home-XXXXXX";
    if (!mkdtemp(home))
        throw std::runtime_error("mkdtemp");
    home_ = home;
    std::string h = "HOME=" + home_;
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // This is the whole environment: variables of the parent, such as XDG_CONFIG_HOME, do not
        // get through.
        char *env[] = {const_cast<char *>(display.c_str()), const_cast<char *>(h.c_str()), nullptr};
        execle("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr), env);
        _exit(127);
    }
    // A constructor that throws gets no destructor call, so the process and its home are cleared
    // away here.
    if (!answers_requests(x.name(), std::chrono::seconds(10))) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        std::filesystem::remove_all(home_);
        throw std::runtime_error("openbox did not answer a _NET_REQUEST_FRAME_EXTENTS "
                                 "within 10 s of its start");
    }
}

Openbox::~Openbox()
{
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // Only after the wait, when openbox can no longer write there.
    std::filesystem::remove_all(home_);
}

// Each character is a cell of 8 by 8 pixels, so five characters need a grab of 40 by 8. Exceptions
// from grab() pass through to the caller; only a timeout gives nullopt.
std::optional<clock_type::time_point> wait_for_text(const Xvfb &s, int x, int y,
                                                    const std::string &text,
                                                    std::chrono::milliseconds timeout,
                                                    std::chrono::microseconds step,
                                                    unsigned long window)
{
    int len = static_cast<int>(text.size());
    auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
        Frame f = s.grab(x, y, 8 * len, 8, window);
        // Taken before the text is read, so that decoding does not count as delay.
        auto now = clock_type::now();
        if (read_text(f, x, y, len) == text)
            return now;
        std::this_thread::sleep_for(step);
    }
    return std::nullopt;
}

Program::Program(const std::string &path, const std::vector<std::string> &env,
                 const std::vector<int> &ignored, Stderr to)
{
    path_ = path;
    char out[] = "/tmp/run-out-XXXXXX", err[] = "/tmp/run-err-XXXXXX";
    int o = mkstemp(out), e = mkstemp(err);
    // With the read end closed, writing to standard error fails with EPIPE or raises SIGPIPE. The
    // error file still exists and stays empty.
    if (to == Stderr::closed_pipe) {
        int p[2];
        if (pipe(p) != 0)
            throw std::runtime_error("pipe");
        close(p[0]);
        close(e);
        e = p[1];
    }
    out_ = out;
    err_ = err;
    // The child gets exactly these variables and inherits none. The pointers refer to the caller's
    // strings.
    std::vector<char *> envp;
    for (const std::string &s : env)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    started_ = clock_type::now();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Ignored signals stay ignored across an exec, so the defaults are restored before the
        // chosen ones are ignored. The `::` is needed because the member signal() hides the
        // library function.
        for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP})
            ::signal(sig, SIG_DFL);
        for (int sig : ignored)
            ::signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        // The mask of blocked signals survives the exec too.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (int fd : {null, o, e})
            close(fd);
        execve(path.c_str(), argv, envp.data());
        _exit(127);
    }
    close(o);
    close(e);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0)
        throw std::runtime_error("pidfd_open");
}

Program::~Program()
{
    // Once wait() has reaped the child, its process id may belong to another process and must not
    // be signalled.
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(pidfd_);
    unlink(out_.c_str());
    unlink(err_.c_str());
}

void Program::signal(int sig) const
{
    kill(pid_, sig);
}

bool Program::has_socket() const
{
    namespace fs = std::filesystem;
    std::error_code ec, gone; // a descriptor may close while it is looked at
    std::string proc = "/proc/" + std::to_string(pid_);
    // Until the exec, the child is a copy of this process.
    if (fs::read_symlink(proc + "/exe", ec) != fs::canonical(path_, gone))
        return false;
    fs::directory_iterator it(proc + "/fd", ec);
    // An error in the walk itself ends it through `ec`. Reading a link reports to `gone` instead,
    // so a descriptor that closes meanwhile is passed over. A socket's link reads like
    // "socket:[123]".
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (fs::read_symlink(it->path(), gone).string().rfind("socket:", 0) == 0)
            return true;
    return false;
}

// Gives the raw wait status, so an exit with status 1 comes back as 256. nullopt means the process
// is still running after the timeout. Once known, the status is returned at once by later calls.
std::optional<int> Program::wait(std::chrono::milliseconds timeout)
{
    if (status_)
        return status_;
    // The pidfd wakes the poll the moment the process ends, so ended() is
    // not late by a polling step.
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return status_;
    ended_ = clock_type::now();
    int st;
    if (wait4(pid_, &st, 0, &usage_) == pid_)
        status_ = st;
    return status_;
}

// Counts how often the main thread has given up the processor by itself, as it does when it
// blocks. Two readings compared show whether it slept in between. -1 means that the process has
// ended.
long Program::sleeps() const
{
    if (status_)
        return -1;
    std::string pid = std::to_string(pid_);
    std::istringstream in(read_file("/proc/" + pid + "/task/" + pid + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0) {
            // Position 6 is just past "State:", so "State:", a tab and "S (sleeping)" give 'S'.
            char state = line[line.find_first_not_of(" \t", 6)];
            if (state == 'Z' || state == 'X')
                return -1; // ended, not yet waited for
        }
        // Matching at the start of the line keeps "nonvoluntary_ctxt_switches:" out.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

// Reads to the end of the stream without asking for a size, which /proc files report as 0. A file
// that cannot be opened gives an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// May be called while the program runs; it then gives what has been written so far.
std::string Program::out() const
{
    return read_file(out_);
}

std::string Program::err() const
{
    return read_file(err_);
}
