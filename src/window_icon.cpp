// The window's icon on X11, drawn by the program on a true-colour screen
// and by the library elsewhere.
#include "window_icon.h"

#include "connection.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "icon.xpm"

// The icon the library gives the window it opens on X11, as XPM data.
extern "C" void *allegro_icon;

namespace
{

// The icon's side at most, and its pixels and mask in the server's formats.
constexpr int most = 32;
uint8_t pixels[most * most * 4];
uint8_t mask[most * most / 8];
int icon_w = 0, icon_h = 0, mask_row = 0;
bool drawn_here = false;

// The window manager hints the library gives its window (Xlib's XWMHints
// flags and states), which the icon's hints repeat.
constexpr uint32_t input_hint = 1, state_hint = 2, icon_pixmap_hint = 4, icon_mask_hint = 32,
                   window_group_hint = 64;
constexpr uint32_t normal_state = 1;

// Where a channel's mask holds 8 bits in one run, its shift; else -1.
int shift_of(uint32_t m)
{
    for (int s = 0; s <= 24; s++)
        if (m == 0xffu << s)
            return s;
    return -1;
}

const xcb_visualtype_t *root_visual(const xcb_screen_t *s)
{
    for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == s->root_visual)
                return v.data;
    return nullptr;
}

int bits_per_pixel(const xcb_setup_t *setup, int depth)
{
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            return f.data->bits_per_pixel;
    return 0;
}

// Works out the icon's pixels as the server's colour requests would give
// them on a true-colour screen, where each of 8 bits per channel is its
// colour's own; false where the screen or the XPM data is of another form.
bool draw_icon(const xcb_setup_t *setup, const xcb_screen_t *s)
{
    const xcb_visualtype_t *v = root_visual(s);
    if (!v || v->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        bits_per_pixel(setup, s->root_depth) != 32)
        return false;
    int r = shift_of(v->red_mask), g = shift_of(v->green_mask), b = shift_of(v->blue_mask);
    bool lsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    bool bits_lsb = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if (r < 0 || g < 0 || b < 0 || (setup->bitmap_format_scanline_unit != 8 && lsb != bits_lsb))
        return false;
    int colours = 0, per_pixel = 0;
    if (std::sscanf(icon_xpm[0], "%d %d %d %d", &icon_w, &icon_h, &colours, &per_pixel) != 4 ||
        icon_w < 1 || icon_w > most || icon_h < 1 || icon_h > most || per_pixel != 1)
        return false;
    // Each colour's pixel by its character; -1 for none (the mask's holes).
    long pixel[256];
    for (long &p : pixel)
        p = -2;
    for (int c = 1; c <= colours; c++) {
        const char *line = icon_xpm[c];
        unsigned red, green, blue;
        if (std::strcmp(line + 1, " c None") == 0)
            pixel[static_cast<uint8_t>(line[0])] = -1;
        else if (std::sscanf(line + 1, " c #%2x%2x%2x", &red, &green, &blue) == 3)
            pixel[static_cast<uint8_t>(line[0])] = red << r | green << g | blue << b;
        else
            return false;
    }
    int pad = setup->bitmap_format_scanline_pad;
    mask_row = (icon_w + pad - 1) / pad * pad / 8;
    std::memset(mask, 0, sizeof mask);
    for (int y = 0; y < icon_h; y++)
        for (int x = 0; x < icon_w; x++) {
            long p = pixel[static_cast<uint8_t>(icon_xpm[1 + colours + y][x])];
            if (p == -2)
                return false;
            uint8_t *at = pixels + (y * icon_w + x) * 4;
            for (int k = 0; k < 4; k++)
                at[lsb ? k : 3 - k] = p < 0 ? 0 : (p >> (8 * k)) & 0xff;
            if (p >= 0)
                mask[y * mask_row + x / 8] |= bits_lsb ? 1 << (x % 8) : 0x80 >> (x % 8);
        }
    return true;
}

} // namespace

void icon_to_library()
{
    xcb_connection_t *c = first_connection();
    const xcb_screen_t *s = first_screen();
    drawn_here = c && s && draw_icon(xcb_get_setup(c), s);
    allegro_icon = drawn_here ? nullptr : icon_xpm;
}

void icon_to_window(unsigned long window)
{
    // The window has its icon, or has it now. The library would build it
    // twice more as it closes the screen and the window at exit, each time
    // with the colour requests a thin client waits for.
    allegro_icon = nullptr;
    if (!drawn_here || window == 0)
        return;
    drawn_here = false;
    xcb_connection_t *c = first_connection();
    const xcb_screen_t *s = first_screen();
    // The pixmaps last as long as the connection, which is the program's.
    xcb_pixmap_t image = xcb_generate_id(c), holes = xcb_generate_id(c);
    xcb_gcontext_t image_gc = xcb_generate_id(c), holes_gc = xcb_generate_id(c);
    xcb_create_pixmap(c, s->root_depth, image, s->root, icon_w, icon_h);
    xcb_create_pixmap(c, 1, holes, s->root, icon_w, icon_h);
    xcb_create_gc(c, image_gc, image, 0, nullptr);
    xcb_create_gc(c, holes_gc, holes, 0, nullptr);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, image, image_gc, icon_w, icon_h, 0, 0, 0,
                  s->root_depth, icon_w * icon_h * 4, pixels);
    xcb_put_image(c, XCB_IMAGE_FORMAT_XY_PIXMAP, holes, holes_gc, icon_w, icon_h, 0, 0, 0, 1,
                  icon_h * mask_row, mask);
    xcb_free_gc(c, image_gc);
    xcb_free_gc(c, holes_gc);
    uint32_t hints[9] = {input_hint | state_hint | icon_pixmap_hint | icon_mask_hint |
                             window_group_hint,
                         1,
                         normal_state,
                         image,
                         0,
                         0,
                         0,
                         holes,
                         static_cast<uint32_t>(window)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        9, hints);
    xcb_flush(c);
}
