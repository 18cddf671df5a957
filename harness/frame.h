// A rectangle of pixels as the page has them: what the X server's screen
// shows, read back, and what the page expected for a seed looks like.
#ifndef FRAME_H
#define FRAME_H

#include <vector>

// Palette colours as read back: layout.h's black and white, -1 anything
// else.
struct Frame {
    int x = 0, y = 0, w = 0, h = 0; // where on the screen it was read
    std::vector<signed char> px;
    int at(int sx, int sy) const
    {
        return px[(sy - y) * w + (sx - x)];
    }
};

#endif
