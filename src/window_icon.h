// The window's icon on X11. The graphics library builds it from XPM data
// as it opens its window, with one colour request for each of the icon's
// colours, each waited for: on a slow network link that holds up the
// whole start. On a true-colour screen the program works the pixels out
// itself and sends the icon on its first connection (connection.h) once
// the page's mode is set, waiting for no answer.
#ifndef WINDOW_ICON_H
#define WINDOW_ICON_H

// Before the library starts: gives it the icon's XPM data only where the
// program cannot draw the icon itself.
void icon_to_library();

// Once the page's mode is set: gives the library's window the icon, with
// the window manager hints the library gives it, where the library was
// not given it; the library is given the icon no more.
void icon_to_window(unsigned long window);

#endif
