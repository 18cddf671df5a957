// The switch of a short screen's output to a mode that holds the page,
// through RandR on the program's own connection, as xrandr --output …
// --mode does: the screen grows before the CRTC is set and shrinks after.
#include "short_screen.h"

#include "connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace
{

// Modes a monitor may not show as the page needs: every line drawn once,
// in order.
constexpr unsigned long odd_modes = RR_Interlace | RR_DoubleScan;

const XRRModeInfo *mode_info(const XRRScreenResources *res, RRMode id)
{
    for (int i = 0; i < res->nmode; i++)
        if (res->modes[i].id == id)
            return &res->modes[i];
    return nullptr;
}

bool offers(const XRROutputInfo *o, RRMode id)
{
    for (int i = 0; i < o->nmode; i++)
        if (o->modes[i] == id)
            return true;
    return false;
}

// The mode for the page among those the CRTC's first output offers in its
// own order (the preferred first), which each of the CRTC's outputs also
// offers: w x h where there is one, otherwise the smallest that holds the
// page; 0 where none does.
RRMode choose(Display *d, XRRScreenResources *res, const XRRCrtcInfo *c, int w, int h)
{
    XRROutputInfo *outs[8];
    int n = c->noutput < 8 ? c->noutput : 8;
    for (int i = 0; i < n; i++)
        outs[i] = XRRGetOutputInfo(d, res, c->outputs[i]);
    RRMode best = 0;
    unsigned long best_area = 0;
    for (int i = 0; n > 0 && outs[0] && i < outs[0]->nmode; i++) {
        const XRRModeInfo *m = mode_info(res, outs[0]->modes[i]);
        if (!m || (m->modeFlags & odd_modes) || int(m->width) < w || int(m->height) < h)
            continue;
        bool everywhere = true;
        for (int j = 1; j < n; j++)
            everywhere = everywhere && outs[j] && offers(outs[j], m->id);
        if (!everywhere)
            continue;
        unsigned long area = static_cast<unsigned long>(m->width) * m->height;
        bool exact = int(m->width) == w && int(m->height) == h;
        if (exact) {
            best = m->id;
            break;
        }
        if (!best || area < best_area) {
            best = m->id;
            best_area = area;
        }
    }
    for (int i = 0; i < n; i++)
        XRRFreeOutputInfo(outs[i]);
    return best;
}

// The one CRTC that drives a screen, with its information; 0 where none
// or more than one is on.
RRCrtc only_crtc(Display *d, XRRScreenResources *res, XRRCrtcInfo *&info)
{
    RRCrtc found = 0;
    info = nullptr;
    for (int i = 0; i < res->ncrtc; i++) {
        XRRCrtcInfo *c = XRRGetCrtcInfo(d, res, res->crtcs[i]);
        if (c && c->mode && c->noutput > 0) {
            if (found) {
                XRRFreeCrtcInfo(c);
                XRRFreeCrtcInfo(info);
                info = nullptr;
                return 0;
            }
            found = res->crtcs[i];
            info = c;
            continue;
        }
        XRRFreeCrtcInfo(c);
    }
    return found;
}

// Sets the CRTC to `mode` at the screen's corner and the screen to the
// mode's size, keeping the screen's pixels per millimetre.
bool set(Display *d, XRRScreenResources *res, RRCrtc crtc, const XRRCrtcInfo *c,
         const XRRModeInfo *m)
{
    Window root = DefaultRootWindow(d);
    int screen = DefaultScreen(d);
    XWindowAttributes now;
    if (!XGetWindowAttributes(d, root, &now))
        return false;
    int sw = now.width, sh = now.height, mw = int(m->width), mh = int(m->height);
    int mm_w = DisplayWidthMM(d, screen), mm_h = DisplayHeightMM(d, screen);
    int new_mm_w = sw > 0 ? mm_w * mw / sw : mm_w, new_mm_h = sh > 0 ? mm_h * mh / sh : mm_h;
    int gw = sw > mw ? sw : mw, gh = sh > mh ? sh : mh;
    catch_errors();
    XGrabServer(d);
    if (gw != sw || gh != sh)
        XRRSetScreenSize(d, root, gw, gh, mm_w, mm_h);
    Status st = XRRSetCrtcConfig(d, res, crtc, CurrentTime, 0, 0, m->id, c->rotation, c->outputs,
                                 c->noutput);
    if (st == RRSetConfigSuccess)
        XRRSetScreenSize(d, root, mw, mh, new_mm_w, new_mm_h);
    else if (gw != sw || gh != sh)
        XRRSetScreenSize(d, root, sw, sh, mm_w, mm_h);
    XUngrabServer(d);
    bool refused = errors_caught();
    return st == RRSetConfigSuccess && !refused;
}

} // namespace

bool switch_to_hold(int w, int h)
{
    Display *d = connection();
    int event, error, major = 0, minor = 0;
    if (!d || !XRRQueryExtension(d, &event, &error) || !XRRQueryVersion(d, &major, &minor) ||
        (major == 1 && minor < 2))
        return false;
    Window root = DefaultRootWindow(d);
    XRRScreenResources *res = XRRGetScreenResourcesCurrent(d, root);
    if (!res)
        return false;
    XRRCrtcInfo *c = nullptr;
    RRCrtc crtc = only_crtc(d, res, c);
    bool switched = false;
    if (crtc && (c->rotation & (RR_Rotate_0 | RR_Rotate_180))) {
        RRMode mode = choose(d, res, c, w, h);
        int min_w, min_h, max_w, max_h;
        const XRRModeInfo *m = mode ? mode_info(res, mode) : nullptr;
        if (m && XRRGetScreenSizeRange(d, root, &min_w, &min_h, &max_w, &max_h) &&
            int(m->width) <= max_w && int(m->height) <= max_h)
            switched = set(d, res, crtc, c, m);
    }
    XRRFreeCrtcInfo(c);
    XRRFreeScreenResources(res);
    // XF86VidMode, through which the library sets its full screen, reports
    // the new mode as current only once the outputs are probed.
    if (switched)
        XRRFreeScreenResources(XRRGetScreenResources(d, root));
    XSync(d, False);
    return switched;
}

bool screen_is_short(int w, int h)
{
    // The size the server gave as the first connection opened, a moment
    // ago: asking again would cost a wait for its answer.
    int sw = 0, sh = 0;
    return first_screen_size(sw, sh) && (sw < w || sh < h);
}
