/* The browser platform's drivers, for its own units: one page of the
 * browser, one thread, and the browser's event loop reached through
 * Asyncify. */
#ifndef AINTWEB_H
#define AINTWEB_H

#include "allegro.h"
#include "allegro/internal/aintern.h"

#define SYSTEM_WEB AL_ID('W', 'E', 'B', 'S')
#define GFX_WEB AL_ID('W', 'E', 'B', 'G')
#define KEYBOARD_WEB AL_ID('W', 'E', 'B', 'K')
#define TIMER_WEB AL_ID('W', 'E', 'B', 'T')

extern SYSTEM_DRIVER system_web;
extern GFX_DRIVER gfx_web;
extern KEYBOARD_DRIVER keyboard_web;
extern TIMER_DRIVER timer_web;

/* Shows what was drawn since the last call, then gives the browser `ms`
 * milliseconds (0: one turn of its event loop) to paint, run its timers
 * and take key presses, then hands the keys pressed meanwhile to the
 * keyboard and runs the library's timer callbacks that are due. */
void _web_yield(unsigned int ms);

/* The graphics driver's part of _web_yield: copies the screen bitmap to
 * the canvas if it, or the palette, has changed. */
void _web_show_screen(void);

/* The keyboard driver's part of _web_yield: the key events the browser
 * queued since the last call. */
void _web_take_keys(void);

/* The timer driver's part of _web_yield: the library's timer callbacks
 * that are due. */
void _web_run_timers(void);

#endif
