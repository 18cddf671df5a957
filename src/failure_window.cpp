// The failure's window: its text in lines no wider than a small window,
// an OK button under it, in the middle of the screen.
#include "failure_window.h"

#include "connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>

#include <cstring>

namespace
{

// The X server's own font: every server has it, in Latin-1.
constexpr char font_name[] = "fixed";
constexpr char button_text[] = "OK";
constexpr int margin = 16;
constexpr int text_width = 560; // at most, in pixels
constexpr int max_lines = 8;
constexpr int button_w = 80;
constexpr int button_pad = 5; // above and below the button's text
constexpr int look_ms = 50;   // how often the wait looks at `stop`

constexpr int text_size = 512;
char text[text_size];
// Each line's start in `text` and its length.
int starts[max_lines], lengths[max_lines];
int lines = 0;

// `utf8` in Latin-1, the font's encoding; what Latin-1 lacks becomes '?'.
void to_latin1(const char *utf8)
{
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8);
         *p && n < text_size - 1;) {
        unsigned c = *p++;
        if (c >= 0x80) {
            int more = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
            c &= 0x3f >> more;
            for (int i = 0; i < more && (*p & 0xc0) == 0x80; i++)
                c = c << 6 | (*p++ & 0x3f);
            if (c > 0xff || more == 0)
                c = '?';
        }
        text[n++] = static_cast<char>(c);
    }
    text[n] = 0;
}

// Breaks the text at spaces into lines of at most text_width pixels (a
// word longer than that stands on a line of its own).
void break_lines(XFontStruct *f)
{
    lines = 0;
    int start = 0, n = static_cast<int>(std::strlen(text));
    while (start < n && lines < max_lines) {
        int end = start, fit = -1;
        while (end <= n) {
            if (end == n || text[end] == ' ') {
                if (XTextWidth(f, text + start, end - start) > text_width && fit >= 0)
                    break;
                fit = end;
            }
            end++;
        }
        starts[lines] = start;
        lengths[lines] = fit - start;
        lines++;
        start = fit + 1;
    }
}

struct Layout {
    int w, h, line_h, ascent, button_x, button_y, button_h;
};

Layout layout_of(XFontStruct *f)
{
    Layout l{};
    l.ascent = f->ascent;
    l.line_h = f->ascent + f->descent + 2;
    int widest = button_w;
    for (int i = 0; i < lines; i++) {
        int w = XTextWidth(f, text + starts[i], lengths[i]);
        widest = w > widest ? w : widest;
    }
    l.w = widest + 2 * margin;
    l.button_h = f->ascent + f->descent + 2 * button_pad;
    l.button_x = (l.w - button_w) / 2;
    l.button_y = margin + lines * l.line_h + margin;
    l.h = l.button_y + l.button_h + margin;
    return l;
}

void draw(Display *d, Window w, GC gc, XFontStruct *f, const Layout &l)
{
    XClearWindow(d, w);
    for (int i = 0; i < lines; i++)
        XDrawString(d, w, gc, margin, margin + i * l.line_h + l.ascent, text + starts[i],
                    lengths[i]);
    XDrawRectangle(d, w, gc, l.button_x, l.button_y, button_w - 1, l.button_h - 1);
    int tw = XTextWidth(f, button_text, sizeof button_text - 1);
    XDrawString(d, w, gc, l.button_x + (button_w - tw) / 2, l.button_y + button_pad + l.ascent,
                button_text, sizeof button_text - 1);
}

bool on_button(const Layout &l, int x, int y)
{
    return x >= l.button_x && x < l.button_x + button_w && y >= l.button_y &&
           y < l.button_y + l.button_h;
}

// The window's title, class, fixed size and place, its close button and
// its kind (a dialog), for the window manager.
void describe(Display *d, Window w, const char *title, const Layout &l, int x, int y)
{
    XStoreName(d, w, title);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title),
                    static_cast<int>(std::strlen(title)));
    char name[] = "gillespie", cls[] = "Gillespie";
    XClassHint hint{name, cls};
    XSetClassHint(d, w, &hint);
    XSizeHints size{};
    size.flags = PPosition | PSize | PMinSize | PMaxSize;
    size.x = x;
    size.y = y;
    size.width = size.min_width = size.max_width = l.w;
    size.height = size.min_height = size.max_height = l.h;
    XSetWMNormalHints(d, w, &size);
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = True;
    wm.initial_state = NormalState;
    XSetWMHints(d, w, &wm);
    Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&type), 1);
    Atom close = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &close, 1);
}

} // namespace

void show_failure(const char *title, const char *line, bool (*stop)())
{
    Display *d = connection();
    if (!d)
        return;
    XFontStruct *f = XLoadQueryFont(d, font_name);
    if (!f)
        return;
    to_latin1(line);
    break_lines(f);
    Layout l = layout_of(f);
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    // The screen's size now: a switch to hold the page may have changed it.
    XWindowAttributes r{};
    r.width = DisplayWidth(d, screen);
    r.height = DisplayHeight(d, screen);
    XGetWindowAttributes(d, root, &r);
    int sw = r.width, sh = r.height;
    int x = sw > l.w ? (sw - l.w) / 2 : 0, y = sh > l.h ? (sh - l.h) / 2 : 0;
    unsigned long black = BlackPixel(d, screen), white = WhitePixel(d, screen);
    Window w = XCreateSimpleWindow(d, root, x, y, l.w, l.h, 0, black, white);
    describe(d, w, title, l, x, y);
    XSelectInput(d, w,
                 ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask);
    XGCValues v{};
    v.foreground = black;
    v.background = white;
    v.font = f->fid;
    GC gc = XCreateGC(d, w, GCForeground | GCBackground | GCFont, &v);
    XMapRaised(d, w);
    XFlush(d);
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom close = XInternAtom(d, "WM_DELETE_WINDOW", False);
    bool closed = false, pressed = false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    while (!closed && !stop()) {
        if (!XPending(d)) {
            poll(&p, 1, look_ms);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case MapNotify:
            // The keys come to the window without a window manager too;
            // one that has moved the focus elsewhere meanwhile may refuse.
            catch_errors();
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            errors_caught();
            break;
        case Expose:
            if (e.xexpose.count == 0)
                draw(d, w, gc, f, l);
            break;
        case KeyPress: {
            KeySym k = XLookupKeysym(&e.xkey, 0);
            closed = k == XK_Return || k == XK_KP_Enter || k == XK_Escape;
            break;
        }
        case ButtonPress:
            pressed = e.xbutton.button == Button1 && on_button(l, e.xbutton.x, e.xbutton.y);
            break;
        case ButtonRelease:
            closed =
                pressed && e.xbutton.button == Button1 && on_button(l, e.xbutton.x, e.xbutton.y);
            pressed = false;
            break;
        case ClientMessage:
            closed = e.xclient.message_type == protocols &&
                     static_cast<Atom>(e.xclient.data.l[0]) == close;
            break;
        default:
            break;
        }
    }
    XFreeGC(d, gc);
    XDestroyWindow(d, w);
    XFreeFont(d, f);
    XSync(d, False);
}
