// A screen smaller than the page in either direction, such as a 1280x720
// projector or TV, switched through RandR to a mode that holds the page.
// The graphics library switches modes only through XF86VidMode, which
// cannot make a screen taller than the X screen is: RandR can.
#ifndef SHORT_SCREEN_H
#define SHORT_SCREEN_H

// Switches the output that drives the screen to a mode of at least w x h
// that it offers: w x h itself where it has it, otherwise the smallest
// such mode. Only a screen driven by one CRTC, not rotated, on a server
// with RandR 1.2, is switched. True where the screen then has that mode
// (the library's full screen then fills it); false where it was left as it
// was.
bool switch_to_hold(int w, int h);

// Whether the screen, as the program's connection found it when it opened
// (first thing in the program), is smaller than w x h in either direction.
bool screen_is_short(int w, int h);

#endif
