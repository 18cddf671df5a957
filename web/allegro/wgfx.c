/* The graphics driver of the browser platform: the screen is a memory
 * bitmap of 8-bit pixels, and the page's <canvas> (the module's canvas)
 * shows it through the palette, one canvas pixel for each screen pixel.
 * The canvas is painted when the program yields to the browser, which
 * shows only what was painted by then: so each change shows at the
 * program's next rest(), where it would be on the screen already on a
 * desktop. */
#include "aintweb.h"

#include <emscripten.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The screen's pixels, and a copy of what the canvas shows, against which
 * a change is found. */
static unsigned char *pixels = NULL;
static unsigned char *shown = NULL;
static int screen_w = 0;
static int screen_h = 0;

/* The palette as canvas pixels (red, green, blue, opaque, in memory order),
 * and whether the canvas has not yet shown it. */
static uint32_t colours[PAL_SIZE];
static int palette_changed = FALSE;

/* Sets the canvas to the screen's size. Gives 0, or -1 where the module
 * has no canvas. */
EM_JS(int, web_open_canvas, (int w, int h), {
    var canvas = Module['canvas'];
    if (!canvas)
        return -1;
    canvas.width = w;
    canvas.height = h;
    return 0;
});

/* Paints the w x h 8-bit pixels at `at` through the 256 colours at
 * `palette` onto the canvas. */
EM_JS(void, web_paint_canvas, (const unsigned char *at, const uint32_t *palette, int w, int h), {
    var canvas = Module['canvas'];
    var context = canvas.getContext('2d');
    var image = context.createImageData(w, h);
    var out = new Uint32Array(image.data.buffer);
    var colours = HEAPU32.subarray(palette >> 2, (palette >> 2) + 256);
    var n = w * h;
    for (var i = 0; i < n; i++)
        out[i] = colours[HEAPU8[at + i]];
    context.putImageData(image, 0, 0);
});

static BITMAP *web_gfx_init(int w, int h, int v_w, int v_h, int color_depth)
{
    BITMAP *bmp;
    if (color_depth != 8) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Unsupported color depth"));
        return NULL;
    }
    if ((v_w != 0 && v_w != w) || (v_h != 0 && v_h != h)) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE,
                 get_config_text("Unsupported virtual resolution"));
        return NULL;
    }
    if (w <= 0 || h <= 0 || web_open_canvas(w, h) != 0) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("No canvas for this size"));
        return NULL;
    }
    pixels = calloc((size_t)w * h, 1);
    shown = calloc((size_t)w * h, 1);
    if (!pixels || !shown) {
        free(pixels);
        free(shown);
        pixels = shown = NULL;
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Not enough memory"));
        return NULL;
    }
    bmp = _make_bitmap(w, h, (uintptr_t)pixels, &gfx_web, 8, w);
    if (!bmp) {
        free(pixels);
        free(shown);
        pixels = shown = NULL;
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Not enough memory"));
        return NULL;
    }
    screen_w = w;
    screen_h = h;
    gfx_web.w = w;
    gfx_web.h = h;
    /* The first yield paints the whole canvas. */
    palette_changed = TRUE;
    return bmp;
}

/* The canvas keeps the last page it showed. */
static void web_gfx_exit(BITMAP *bmp)
{
    (void)bmp;
    _web_show_screen();
    free(pixels);
    free(shown);
    pixels = shown = NULL;
    screen_w = screen_h = 0;
}

static void web_set_palette(AL_CONST RGB *p, int from, int to, int vsync)
{
    int i;
    (void)vsync;
    for (i = from; i <= to; i++)
        colours[i] = (uint32_t)_rgb_scale_6[p[i].r] | (uint32_t)_rgb_scale_6[p[i].g] << 8 |
                     (uint32_t)_rgb_scale_6[p[i].b] << 16 | 0xffu << 24;
    palette_changed = TRUE;
}

void _web_show_screen(void)
{
    size_t n;
    if (!pixels)
        return;
    n = (size_t)screen_w * screen_h;
    if (!palette_changed && memcmp(pixels, shown, n) == 0)
        return;
    memcpy(shown, pixels, n);
    palette_changed = FALSE;
    web_paint_canvas(shown, colours, screen_w, screen_h);
}

GFX_DRIVER gfx_web = {
    GFX_WEB,
    empty_string,
    empty_string,
    "Canvas",
    web_gfx_init,
    web_gfx_exit,
    NULL, /* scroll */
    NULL, /* vsync */
    web_set_palette,
    NULL, /* request_scroll */
    NULL, /* poll_scroll */
    NULL, /* enable_triple_buffer */
    NULL, /* create_video_bitmap */
    NULL, /* destroy_video_bitmap */
    NULL, /* show_video_bitmap */
    NULL, /* request_video_bitmap */
    NULL, /* create_system_bitmap */
    NULL, /* destroy_system_bitmap */
    NULL, /* set_mouse_sprite */
    NULL, /* show_mouse */
    NULL, /* hide_mouse */
    NULL, /* move_mouse */
    NULL, /* drawing_mode */
    NULL, /* save_video_state */
    NULL, /* restore_video_state */
    NULL, /* set_blender_mode */
    NULL, /* fetch_mode_list */
    0,
    0,    /* w, h: set by init */
    TRUE, /* linear */
    0,    /* bank_size */
    0,    /* bank_gran */
    0,    /* vid_mem */
    0,    /* vid_phys_base */
    FALSE /* windowed: the page takes the whole window, or the whole screen */
};
