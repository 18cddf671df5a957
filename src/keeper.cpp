// The screen mode's keeper. On a server that switches modes (a monitor
// larger than the page), the graphics library switches to 1024x768 through
// XF86VidMode, locks the mode switch, and switches back in its exit
// routine. That routine cannot run when the process is killed outright
// (SIGKILL), crashes, or loses its connection while the server lives on:
// the screen would stay at 1024x768 with the desktop's zoom keys locked.
// The keeper is a child forked before the library starts, so before any
// other thread: it notes the mode the server has, then waits for the
// program's end (its end of a socket pair closes, however the process
// ends), waits until the server has let go of the program's connection,
// and then gives back the mode it noted, through RandR where the server
// has it, and turns the lock off. A normal ending has given the mode back
// already; the keeper then only looks. It ignores the end signals, which
// are for the program (a closed terminal sends them to both), holds no
// terminal, and ends when the server goes away or stops answering.
#include "keeper.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace
{

// How long the program waits, just before the mode is set, for the keeper
// to note the mode. It has had the library's whole start-up to do so, and
// needs a few milliseconds.
constexpr int ready_timeout_ms = 2000;
// How long the keeper may take to give the mode back before it ends
// anyway: a server that has stopped answering cannot keep it.
constexpr unsigned give_back_timeout_s = 2;
// How often it looks whether the server has let go of the program.
constexpr useconds_t look_us = 2000;
// The outputs of one CRTC it notes.
constexpr int max_outputs = 8;

// The program's end of the socket pair, and the keeper's process.
int link_fd = -1;
pid_t keeper = -1;
// The XF86VidMode extension's request code, once the keeper has noted the
// mode, and Xlib's own error handler, for every other error.
int vidmode_request = 0;
XErrorHandler xlib_handler = nullptr;

// The mode the keeper found: the CRTC that drives the screen's first
// output, in RandR's terms, and the screen's size; or, where the server has
// no RandR 1.2, XF86VidMode's mode line.
struct Mode {
    bool randr = false;
    RRCrtc crtc = 0;
    RRMode mode = 0;
    int x = 0, y = 0;
    Rotation rotation = RR_Rotate_0;
    RROutput outputs[max_outputs];
    int noutputs = 0;
    int screen_w = 0, screen_h = 0, screen_mm_w = 0, screen_mm_h = 0;
    XF86VidModeModeInfo line{};
};

int let_pass(Display *, XErrorEvent *)
{
    return 0;
}

[[noreturn]] int server_gone(Display *)
{
    _exit(0);
}

void vidmode_size(Display *d, int &w, int &h)
{
    int clock = 0;
    XF86VidModeModeLine line{};
    w = h = 0;
    if (!XF86VidModeGetModeLine(d, DefaultScreen(d), &clock, &line))
        return;
    if (line.privsize)
        XFree(line.c_private);
    w = line.hdisplay;
    h = line.vdisplay;
}

// The screen's primary output, or else its first connected one, with the
// CRTC that drives it, as RandR has them now (no probe). False where there
// is none.
bool read_crtc(Display *d, Mode &m)
{
    Window root = DefaultRootWindow(d);
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(d, root);
    if (!res)
        return false;
    RROutput primary = XRRGetOutputPrimary(d, root);
    bool found = false;
    for (int pass = 0; pass < 2 && !found; pass++)
        for (int i = 0; i < res->noutput && !found; i++) {
            if (pass == 0 && res->outputs[i] != primary)
                continue;
            XRROutputInfo *o = XRRGetOutputInfo(d, res, res->outputs[i]);
            if (o && o->connection == RR_Connected && o->crtc) {
                XRRCrtcInfo *c = XRRGetCrtcInfo(d, res, o->crtc);
                if (c && c->mode) {
                    m.crtc = o->crtc;
                    m.mode = c->mode;
                    m.x = c->x;
                    m.y = c->y;
                    m.rotation = c->rotation;
                    m.noutputs = c->noutput < max_outputs ? c->noutput : max_outputs;
                    std::memcpy(m.outputs, c->outputs, m.noutputs * sizeof *m.outputs);
                    found = true;
                }
                XRRFreeCrtcInfo(c);
            }
            XRRFreeOutputInfo(o);
        }
    XRRFreeScreenResources(res);
    return found;
}

// The size of a RandR mode, from RandR's current state.
bool mode_size(Display *d, RRMode mode, int &w, int &h)
{
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    bool found = false;
    for (int i = 0; res && i < res->nmode && !found; i++)
        if (res->modes[i].id == mode) {
            w = res->modes[i].width;
            h = res->modes[i].height;
            found = true;
        }
    XRRFreeScreenResources(res);
    return found;
}

// The root window's size now (Xlib's figure is the one of when the
// connection opened).
void screen_size(Display *d, int &w, int &h)
{
    Window root;
    int x, y;
    unsigned uw = 0, uh = 0, border, depth;
    XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &uw, &uh, &border, &depth);
    w = static_cast<int>(uw);
    h = static_cast<int>(uh);
}

// Notes the server's mode in `m`. A desktop that set its resolution
// through RandR leaves XF86VidMode reporting the old mode until a client
// probes the outputs, and the library would save that stale mode to give
// back, which the server then refuses: where the two differ, the outputs
// are probed once (a normal start, where they agree, probes nothing).
// False where the library cannot switch the mode here.
bool note(Display *d, Mode &m, int &request)
{
    int screen = DefaultScreen(d), event, error, n = 0;
    if (!XQueryExtension(d, "XFree86-VidModeExtension", &request, &event, &error))
        return false;
    XF86VidModeModeInfo **modes = nullptr;
    if (!XF86VidModeGetAllModeLines(d, screen, &n, &modes))
        return false;
    for (int i = 0; i < n; i++)
        if (modes[i]->privsize)
            XFree(modes[i]->c_private);
    XFree(modes);
    if (n < 2)
        return false;
    int major = 0, minor = 0;
    m.randr = XRRQueryExtension(d, &event, &error) && XRRQueryVersion(d, &major, &minor) &&
              (major > 1 || minor >= 2) && read_crtc(d, m);
    if (m.randr) {
        int vw, vh, rw = 0, rh = 0;
        vidmode_size(d, vw, vh);
        if (!mode_size(d, m.mode, rw, rh) || rw != vw || rh != vh) {
            XRRFreeScreenResources(XRRGetScreenResources(d, DefaultRootWindow(d)));
            m.randr = read_crtc(d, m);
        }
        screen_size(d, m.screen_w, m.screen_h);
        m.screen_mm_w = DisplayWidthMM(d, screen);
        m.screen_mm_h = DisplayHeightMM(d, screen);
    }
    int clock = 0;
    XF86VidModeModeLine line{};
    if (!XF86VidModeGetModeLine(d, screen, &clock, &line))
        return m.randr;
    if (line.privsize)
        XFree(line.c_private);
    m.line.dotclock = clock;
    m.line.hdisplay = line.hdisplay;
    m.line.hsyncstart = line.hsyncstart;
    m.line.hsyncend = line.hsyncend;
    m.line.htotal = line.htotal;
    m.line.hskew = line.hskew;
    m.line.vdisplay = line.vdisplay;
    m.line.vsyncstart = line.vsyncstart;
    m.line.vsyncend = line.vsyncend;
    m.line.vtotal = line.vtotal;
    m.line.flags = line.flags;
    return true;
}

// Waits until the server has no client of process `pid` left: it has read
// and carried out all that the program sent before it ended.
void wait_until_let_go(Display *d, pid_t pid)
{
    int event, error;
    if (!XResQueryExtension(d, &event, &error))
        return;
    XResClientIdSpec all{0, XRES_CLIENT_ID_PID_MASK};
    for (;;) {
        long n = 0;
        XResClientIdValue *ids = nullptr;
        if (XResQueryClientIds(d, 1, &all, &n, &ids) != Success)
            return;
        bool there = false;
        for (long i = 0; i < n; i++)
            there = there || XResGetClientPid(&ids[i]) == pid;
        XResClientIdsDestroy(n, ids);
        if (!there)
            return;
        usleep(look_us);
    }
}

// Gives back the mode in `m` where it is not the server's mode now, and
// turns the mode-switch lock off: first through XF86VidMode, as the
// library switched it (RandR's state does not follow that switch), then
// through RandR where the desktop's mode or the screen's size has changed
// meanwhile, which is also where XF86VidMode fails.
void give_back(Display *d, const Mode &m)
{
    int screen = DefaultScreen(d);
    XF86VidModeLockModeSwitch(d, screen, False);
    int w, h;
    vidmode_size(d, w, h);
    if (w != m.line.hdisplay || h != m.line.vdisplay) {
        XF86VidModeModeInfo line = m.line;
        XF86VidModeSwitchToMode(d, screen, &line);
        XSync(d, False);
    }
    if (!m.randr)
        return;
    Mode now;
    int sw = 0, sh = 0;
    screen_size(d, sw, sh);
    bool same = read_crtc(d, now) && now.crtc == m.crtc && now.mode == m.mode && now.x == m.x &&
                now.y == m.y && now.rotation == m.rotation;
    if (same && sw == m.screen_w && sh == m.screen_h)
        return;
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    if (!res)
        return;
    // As xrandr does: the screen grows before the CRTC is set, and shrinks
    // after.
    XGrabServer(d);
    int gw = sw > m.screen_w ? sw : m.screen_w, gh = sh > m.screen_h ? sh : m.screen_h;
    if (gw != sw || gh != sh)
        XRRSetScreenSize(d, DefaultRootWindow(d), gw, gh, m.screen_mm_w, m.screen_mm_h);
    XRRSetCrtcConfig(d, res, m.crtc, CurrentTime, m.x, m.y, m.mode, m.rotation,
                     const_cast<RROutput *>(m.outputs), m.noutputs);
    if (gw != m.screen_w || gh != m.screen_h)
        XRRSetScreenSize(d, DefaultRootWindow(d), m.screen_w, m.screen_h, m.screen_mm_w,
                         m.screen_mm_h);
    XUngrabServer(d);
    XRRFreeScreenResources(res);
    // XF86VidMode's view follows RandR's only once the outputs are probed;
    // the next full-screen program finds it current.
    XRRFreeScreenResources(XRRGetScreenResources(d, DefaultRootWindow(d)));
    XSync(d, False);
}

// The keeper's whole life, on the socket `fd` to `program`.
[[noreturn]] void keep(int fd, pid_t program)
{
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE})
        std::signal(sig, SIG_IGN);
    // Its own name, so that a user who ends the program by name
    // (killall gillespie) leaves the keeper to give the mode back.
    prctl(PR_SET_NAME, "gillespie-keep");
    // No terminal, no pipe of the program's: only the socket, as fd 3.
    int null = open("/dev/null", O_RDWR);
    for (int std_fd = 0; std_fd < 3; std_fd++)
        if (std_fd != null)
            dup2(null, std_fd);
    if (fd != 3) {
        dup2(fd, 3);
        fd = 3;
    }
    close_range(4, ~0U, 0);
    XSetIOErrorHandler(server_gone);
    XSetErrorHandler(let_pass);
    Display *d = XOpenDisplay(nullptr);
    Mode m;
    int request = 0;
    unsigned char said = 0;
    if (!d || !note(d, m, request) || request < 1 || request > 255) {
        (void)!write(fd, &said, 1);
        _exit(0);
    }
    said = static_cast<unsigned char>(request);
    (void)!write(fd, &said, 1);
    // The program never writes: its end of the pair becomes readable
    // (end of file) when it has ended, however it ended.
    pollfd p[2] = {{fd, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[0].revents)
            break;
        if (p[1].revents) { // events it never asked for, or the server gone
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
            }
        }
    }
    alarm(give_back_timeout_s);
    wait_until_let_go(d, program);
    give_back(d, m);
    _exit(0);
}

// While the keeper holds the mode: a failed XF86VidMode request (the
// library's switch back to a mode the server no longer has) is let pass,
// and the keeper gives the mode back through RandR. Every other error goes
// to Xlib's own handler, as before.
int on_x_error(Display *d, XErrorEvent *e)
{
    if (e->request_code == vidmode_request)
        return 0;
    return xlib_handler ? xlib_handler(d, e) : 0;
}

} // namespace

void start_keeper()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    pid_t program = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        keep(fds[1], program);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    link_fd = fds[0];
    keeper = pid;
}

void wait_for_keeper()
{
    // Once: a short screen's switch waits for the keeper before the page.
    static bool waited = false;
    if (link_fd < 0 || waited)
        return;
    waited = true;
    pollfd p{link_fd, POLLIN, 0};
    unsigned char said = 0;
    if (poll(&p, 1, ready_timeout_ms) != 1)
        return;
    if (read(link_fd, &said, 1) == 1 && said != 0) {
        vidmode_request = said;
        xlib_handler = XSetErrorHandler(on_x_error);
        return;
    }
    // Nothing to keep here: the keeper has ended, or is about to.
    waitpid(keeper, nullptr, 0);
    keeper = -1;
}

bool keeper_keeps()
{
    return keeper > 0 && vidmode_request != 0;
}
