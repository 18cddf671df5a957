// The screen mode's keeper on X11: a small process, forked before the
// graphics library starts, that outlives the program and gives the X
// server's mode back however the program ends, even killed outright or
// crashed, when the library's own exit routine cannot run.
#ifndef KEEPER_H
#define KEEPER_H

// Forks the keeper, which opens a connection of its own and notes the mode
// the server has. Where the server cannot switch modes (no XF86VidMode, or
// one mode only, as on Xvfb) it ends at once.
void start_keeper();

// Just before the mode is set: waits until the keeper has noted the mode
// (which it first makes current where RandR changed it behind
// XF86VidMode's back), and from then on lets a failed XF86VidMode request
// of the library pass instead of ending the process: the keeper gives that
// mode back through RandR.
void wait_for_keeper();
// (Called again, it returns at once.)

// After wait_for_keeper(): whether the keeper holds the mode, so that it
// gives back whatever mode the program leaves, however it ends.
bool keeper_keeps();

#endif
