/* The system driver of the browser platform: the page the program runs in
 * is its only window, with no close button and no desktop resolution to
 * tell; the program runs on while its tab is hidden. */
#include "aintweb.h"

#include <emscripten.h>

static int web_init(void)
{
    os_type = OSTYPE_UNKNOWN;
    return 0;
}

static void web_exit(void) {}

/* The page's title, in the browser's tab. */
EM_JS(void, web_set_title, (const char *name), { document.title = UTF8ToString(name); });

static void web_set_window_title(AL_CONST char *name)
{
    web_set_title(name);
}

/* A page has no close button of its own: closing the tab ends the run. */
static int web_set_close_button_callback(void (*proc)(void))
{
    return proc ? -1 : 0;
}

/* The program runs on in a hidden tab, where the browser only runs its
 * timers less often; it never has to redraw (the canvas keeps its
 * pixels). */
static int web_set_display_switch_mode(int mode)
{
    return mode == SWITCH_NONE || mode == SWITCH_BACKGROUND ? 0 : -1;
}

static void web_get_gfx_safe_mode(int *driver, struct GFX_MODE *mode)
{
    *driver = GFX_WEB;
    mode->width = 1024;
    mode->height = 768;
    mode->bpp = 8;
}

static void web_yield_timeslice(void)
{
    _web_yield(0);
}

void _web_yield(unsigned int ms)
{
    _web_show_screen();
    emscripten_sleep(ms);
    _web_take_keys();
    _web_run_timers();
}

SYSTEM_DRIVER system_web = {
    SYSTEM_WEB,
    empty_string,
    empty_string,
    "Web browser",
    web_init,
    web_exit,
    NULL, /* get_executable_name */
    NULL, /* find_resource */
    web_set_window_title,
    web_set_close_button_callback,
    NULL, /* message */
    NULL, /* assert */
    NULL, /* save_console_state */
    NULL, /* restore_console_state */
    NULL, /* create_bitmap */
    NULL, /* created_bitmap */
    NULL, /* create_sub_bitmap */
    NULL, /* created_sub_bitmap */
    NULL, /* destroy_bitmap */
    NULL, /* read_hardware_palette */
    NULL, /* set_palette_range */
    NULL, /* get_vtable */
    web_set_display_switch_mode,
    NULL, /* display_switch_lock */
    NULL, /* desktop_color_depth */
    NULL, /* get_desktop_resolution: the page is scaled to whatever the window is */
    web_get_gfx_safe_mode,
    web_yield_timeslice,
    NULL, /* create_mutex: one thread */
    NULL, /* destroy_mutex */
    NULL, /* lock_mutex */
    NULL, /* unlock_mutex */
    NULL, /* gfx_drivers */
    NULL, /* digi_drivers */
    NULL, /* midi_drivers */
    NULL, /* keyboard_drivers */
    NULL, /* mouse_drivers */
    NULL, /* joystick_drivers */
    NULL  /* timer_drivers */
};

_DRIVER_INFO _system_driver_list[] = {
    {SYSTEM_WEB, &system_web, TRUE}, {SYSTEM_NONE, &system_none, FALSE}, {0, NULL, 0}};

_DRIVER_INFO _gfx_driver_list[] = {{GFX_WEB, &gfx_web, TRUE}, {0, NULL, 0}};

_DRIVER_INFO _keyboard_driver_list[] = {{KEYBOARD_WEB, &keyboard_web, TRUE}, {0, NULL, 0}};

_DRIVER_INFO _timer_driver_list[] = {{TIMER_WEB, &timer_web, TRUE}, {0, NULL, 0}};

/* No mouse, joystick, sound or music. */
_DRIVER_INFO _mouse_driver_list[] = {{0, NULL, 0}};

BEGIN_DIGI_DRIVER_LIST
END_DIGI_DRIVER_LIST

BEGIN_MIDI_DRIVER_LIST
END_MIDI_DRIVER_LIST

BEGIN_JOYSTICK_DRIVER_LIST
END_JOYSTICK_DRIVER_LIST
