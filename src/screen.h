// The page's screen, with one unit per platform: the window's icon, the
// mode the page is shown in, and the user's own mode noted before the page
// switches it and given back at the end. On X11 (screen_x11.cpp) the keeper
// (keeper.h) gives the mode back, however the process ends; on Windows
// (screen_windows.cpp) the endings do (ending_windows.cpp).
#ifndef PAGE_SCREEN_H
#define PAGE_SCREEN_H

// First thing in main, while it is the only thread: on X11 the keeper is
// forked, and a screen smaller than the page of `width` x `height` is
// switched to a mode that holds it where it offers one, once the keeper
// has noted the user's mode (before the library connects, so that the
// library's full screen takes the new size).
void keep_screen_mode(int width, int height);

// Before the library starts: the icon its window takes (on X11; Windows
// takes it from the program's resources).
void give_window_icon();

// After the library, its keyboard and timer have started: notes the
// user's mode and shows the empty screen of `width` x `height` pixels, full
// screen, or else in a window of that size, wherever the whole page can
// show. Gives 0, or a start-up failure's exit status once fail() (ending.h)
// has said what failed.
int open_page(int width, int height);

// After each row: where the platform's window may have lost what was drawn,
// has it painted again whole from the page the library keeps.
void paint_window_again();

// Where the page is full screen: sets the user's mode noted by open_page
// back, unless the screen has it already. On X11 the keeper does so once
// the process has ended, and this does nothing.
void give_mode_back();

// The start-up failures of open_page, for fail(): the screen's and the
// page's sizes, and the mode refused.
constexpr char screen_too_small[] = "Der Bildschirm (%dx%d) ist zu klein für die Seite (%dx%d)";
constexpr char mode_refused[] =
    "Der Grafikmodus 1024x768 lässt sich weder als Vollbild noch als Fenster einstellen";

#endif
