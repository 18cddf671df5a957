// The private Xorg server: its configuration and start, its mode as
// XF86VidMode and RandR see it now, the desktop's RandR switch and the zoom
// keys.
#include "xorg.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/xf86vmode.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child.h"
#include "xerrors.h"

namespace fs = std::filesystem;

namespace
{

constexpr char server[] = "/usr/lib/xorg/Xorg";
constexpr char dummy_driver[] = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
// Xorg starts in a quarter of a second here; a machine loaded by many tests
// side by side can take several.
constexpr int start_timeout_ms = 30000;

// The VESA CVT mode line for a w x h mode at 60 Hz, as `cvt w h` gives it
// (normal blanking: the server takes less for a monitor that has not said
// it supports reduced blanking).
std::string modeline(Size s)
{
    constexpr int cell = 8;              // character cell, in pixels
    constexpr double min_vsync_bp = 550; // µs
    constexpr int min_v_porch = 3;       // lines
    constexpr int min_v_bporch = 6;      // lines
    constexpr double c_prime = 30, m_prime = 300;
    int hd = (s.w + cell - 1) / cell * cell; // the timings are for whole cells
    int v = s.h;
    int vsync = v * 4 == hd * 3                       ? 4
                : v * 16 == hd * 9                    ? 5
                : v * 16 == hd * 10                   ? 6
                : v * 5 == hd * 4 || v * 15 == hd * 9 ? 7
                                                      : 10;
    double hperiod = (1e6 / 60 - min_vsync_bp) / (v + min_v_porch); // µs
    int vsync_bp = int(min_vsync_bp / hperiod) + 1;
    if (vsync_bp < vsync + min_v_bporch)
        vsync_bp = vsync + min_v_bporch;
    int vtotal = v + vsync_bp + min_v_porch;
    double blank_share = c_prime - m_prime * hperiod / 1000;
    if (blank_share < 20)
        blank_share = 20;
    int hblank = int(hd * blank_share / (100 - blank_share));
    hblank -= hblank % (2 * cell);
    int htotal = hd + hblank;
    int hsync_end = hd + hblank / 2;
    int hsync_width = htotal * 8 / 100;
    hsync_width -= hsync_width % cell;
    int clock_khz = int(htotal * 1000 / hperiod);
    clock_khz -= clock_khz % 250;
    std::ostringstream line;
    line.precision(2);
    line << std::fixed << "    Modeline \"" << text(s) << "\" " << clock_khz / 1000.0 << " " << s.w
         << " " << hsync_end - hsync_width << " " << hsync_end << " " << htotal << " " << v << " "
         << v + min_v_porch << " " << v + min_v_porch + vsync << " " << vtotal
         << " -hsync +vsync\n";
    return line.str();
}

// Input hot-plugging off, so that the server opens no device of this
// machine: keys come through XTest.
std::string configuration(const std::vector<Size> &modes, Size largest)
{
    std::ostringstream c;
    c << "Section \"ServerFlags\"\n"
         "    Option \"AutoAddDevices\" \"false\"\n"
         "    Option \"AutoEnableDevices\" \"false\"\n"
         "    Option \"AllowEmptyInput\" \"true\"\n"
         "    Option \"DontVTSwitch\" \"true\"\n"
         "EndSection\n"
         "Section \"Device\"\n"
         "    Identifier \"card\"\n"
         "    Driver \"dummy\"\n"
         "    VideoRam 256000\n"
         "EndSection\n"
         "Section \"Monitor\"\n"
         "    Identifier \"monitor\"\n"
         "    HorizSync 5.0 - 1000.0\n"
         "    VertRefresh 5.0 - 200.0\n";
    for (Size s : modes)
        c << modeline(s);
    c << "EndSection\n"
         "Section \"Screen\"\n"
         "    Identifier \"screen\"\n"
         "    Device \"card\"\n"
         "    Monitor \"monitor\"\n"
         "    DefaultDepth 24\n"
         "    SubSection \"Display\"\n"
         "        Depth 24\n"
         "        Modes";
    for (Size s : modes)
        c << " \"" << text(s) << "\"";
    if (largest == Size{})
        largest = modes[0];
    c << "\n        Virtual " << largest.w << " " << largest.h << "\n"
      << "    EndSubSection\n"
         "EndSection\n";
    return c.str();
}

// The server log's last lines, which say where it stands.
std::string tail_of(const std::string &log, std::size_t lines)
{
    std::ifstream in(log);
    std::vector<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        last.push_back(line);
        if (last.size() > lines)
            last.erase(last.begin());
    }
    std::string s;
    for (const std::string &l : last)
        s += l + "\n";
    return s;
}

// The server log's error lines, which say why it did not start.
std::string errors_in(const std::string &log)
{
    std::ifstream in(log);
    std::string line, found;
    while (std::getline(in, line))
        if (line.find("(EE)") != std::string::npos && line.find("dbus") == std::string::npos &&
            line.find("config directory") == std::string::npos && line.size() > 20)
            found += line + "\n";
    return found.empty() ? "no error in " + log : found;
}

// The first connected output with a CRTC, in RandR's current state.
struct Crtc {
    XRRScreenResources *res = nullptr;
    RROutput output = 0;
    XRRCrtcInfo *info = nullptr;
    RRCrtc crtc = 0;
    explicit Crtc(Display *d)
    {
        res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
        for (int i = 0; res && i < res->noutput && !info; i++) {
            XRROutputInfo *o = XRRGetOutputInfo(d, res, res->outputs[i]);
            if (o && o->connection == RR_Connected && o->crtc) {
                output = res->outputs[i];
                crtc = o->crtc;
                info = XRRGetCrtcInfo(d, res, crtc);
            }
            XRRFreeOutputInfo(o);
        }
        if (!info)
            throw std::runtime_error("no connected output with a CRTC");
    }
    ~Crtc()
    {
        XRRFreeCrtcInfo(info);
        XRRFreeScreenResources(res);
    }
    Crtc(const Crtc &) = delete;
    Crtc &operator=(const Crtc &) = delete;
    Size size() const
    {
        for (int i = 0; i < res->nmode; i++)
            if (res->modes[i].id == info->mode)
                return {int(res->modes[i].width), int(res->modes[i].height)};
        return {};
    }
    RRMode mode_of(Size s) const
    {
        for (int i = 0; i < res->nmode; i++)
            if (int(res->modes[i].width) == s.w && int(res->modes[i].height) == s.h)
                return res->modes[i].id;
        throw std::runtime_error("the server has no mode " + text(s));
    }
};

// Waits up to `ms` for `done`, looking every 5 ms.
template <class F> bool within(int ms, F done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

const std::vector<Size> &default_modes()
{
    static const std::vector<Size> modes = {{1920, 1080}, {1280, 1024}, {1024, 768}, {800, 600}};
    return modes;
}

Xorg::Xorg(const std::vector<Size> &modes, Size largest)
{
    if (access(server, X_OK) != 0)
        throw XorgUnavailable("Xorg is not installed (xserver-xorg-core)");
    if (access(dummy_driver, R_OK) != 0)
        throw XorgUnavailable("Xorg's dummy driver is not installed (xserver-xorg-video-dummy)");
    char dir[] = "/tmp/xorg-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("mkdtemp");
    dir_ = dir;
    fs::create_directory(dir_ + "/conf.d"); // empty: no snippets of this machine
    std::ofstream(dir_ + "/xorg.conf") << configuration(modes, largest);
    std::string log = dir_ + "/log";

    std::string conf = dir_ + "/xorg.conf", confd = dir_ + "/conf.d";
    if (!start({server, "-config", conf, "-configdir", confd, "-logfile", log, "-noreset",
                "-nolisten", "tcp", "-novtswitch", "-sharevts", "-keeptty"},
               std::chrono::milliseconds(start_timeout_ms))) {
        bool ended = child_ended(pid());
        finish(std::chrono::milliseconds(0));
        std::string why = errors_in(log) + "last in the log:\n" + tail_of(log, 4);
        fs::remove_all(dir_);
        // A server that ended by itself refused to start here: no rights
        // to a console, or not root. One that did not answer is a fault.
        if (ended)
            throw XorgUnavailable("Xorg does not start here (uid " + std::to_string(geteuid()) +
                                  "): " + why);
        throw std::runtime_error("Xorg did not answer within 30 s: " + why);
    }
    int ev, err;
    if (!XF86VidModeQueryExtension(display(), &ev, &err) ||
        !XRRQueryExtension(display(), &ev, &err))
        throw std::runtime_error("Xorg on " + name() + " lacks XF86VidMode or RandR");
    // Its outputs probed once, as a desktop does when the session starts:
    // RandR's current state lists their modes from then on.
    probe();
}

Xorg::~Xorg()
{
    finish(std::chrono::seconds(5));
    if (!dir_.empty()) {
        std::error_code ec;
        if (!getenv("XORG_KEEP"))
            fs::remove_all(dir_, ec);
    }
}

Size Xorg::vidmode() const
{
    int clock = 0;
    XF86VidModeModeLine line{};
    if (!XF86VidModeGetModeLine(display(), DefaultScreen(display()), &clock, &line))
        throw std::runtime_error("XF86VidModeGetModeLine failed");
    if (line.privsize)
        XFree(line.c_private);
    return {line.hdisplay, line.vdisplay};
}

void Xorg::viewport(int &x, int &y) const
{
    x = y = -1;
    XF86VidModeGetViewPort(display(), DefaultScreen(display()), &x, &y);
}

Size Xorg::randr() const
{
    return Crtc(display()).size();
}

void Xorg::set_randr(Size s)
{
    // As xrandr does: the screen is made as large as the CRTC's mode, shrunk
    // after the CRTC, grown before it.
    Display *d = display();
    Crtc c(d);
    RRMode mode = c.mode_of(s);
    Size screen = size();
    int sw = screen.w, sh = screen.h;
    auto resize = [&] {
        // The physical size keeps 96 dots per inch.
        XRRSetScreenSize(d, DefaultRootWindow(d), s.w, s.h, s.w * 254 / 960, s.h * 254 / 960);
    };
    XGrabServer(d);
    if (s.w > sw || s.h > sh)
        resize();
    RROutput out = c.output;
    Status st = XRRSetCrtcConfig(d, c.res, c.crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &out, 1);
    if (s.w < sw || s.h < sh)
        resize();
    XUngrabServer(d);
    XSync(d, False);
    if (st != RRSetConfigSuccess)
        throw std::runtime_error("RandR refused " + text(s));
}

void Xorg::probe() const
{
    XRRFreeScreenResources(XRRGetScreenResources(display(), DefaultRootWindow(display())));
}

void Xorg::restore(Size s)
{
    XF86VidModeLockModeSwitch(display(), DefaultScreen(display()), False);
    if (randr() != s || size() != s)
        set_randr(s);
    probe();
    XSync(display(), False);
    if (vidmode() != s || randr() != s)
        throw std::runtime_error("the server is not back at " + text(s));
}

bool Xorg::zoom_works() const
{
    // Now and then the first zoom press after a run has no effect (2 in 120
    // runs side by side; the next press switched, so the lock was off), so
    // a press is tried three times: a locked server switches on none.
    constexpr int presses = 3;
    Size before = vidmode();
    auto zoom = [&](const char *keysym) {
        key("Control_L", true);
        key("Alt_L", true);
        tap(keysym);
        key("Alt_L", false);
        key("Control_L", false);
        XSync(display(), False);
    };
    bool switched = false;
    for (int i = 0; i < presses && !switched; i++) {
        zoom("KP_Add");
        switched = within(1000, [&] { return vidmode() != before; });
    }
    if (!switched)
        return false;
    for (int i = 0; i < 2 * presses && vidmode() != before; i++) {
        zoom("KP_Subtract");
        within(1000, [&] { return vidmode() == before; });
    }
    if (vidmode() != before)
        throw std::runtime_error("the zoom keys did not come back to " + text(before));
    return true;
}
