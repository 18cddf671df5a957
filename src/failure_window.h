// A start-up failure shown in a small window on the display, for a user
// who started the program from the desktop's menu and has no terminal. It
// is drawn with Xlib on the program's own connection, in the X server's
// own "fixed" font, which every X server has (it starts only with it) and
// which holds the Latin-1 letters, so the umlauts show as they are. The
// graphics library's allegro_message() hands the text to xmessage, and
// only after turning it into ASCII.
#ifndef FAILURE_WINDOW_H
#define FAILURE_WINDOW_H

// Shows `line` (UTF-8) in a window titled `title` with an OK button, until
// Enter, Escape, a click on the button or the window's close button closes
// it, or `stop` says the run is to end. Returns at once where there is no
// display.
void show_failure(const char *title, const char *line, bool (*stop)());

#endif
