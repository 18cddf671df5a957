// A private X server for a test, Xvfb with one screen of the given size:
// its start; what is asked of it and how it ends are harness/display.h's.
#ifndef XVFB_H
#define XVFB_H

#include "display.h"

class Xvfb : public XServer
{
public:
    // Starts Xvfb on a free display and connects to it; throws if it does
    // not start.
    Xvfb(int w = 1024, int h = 768);
};

#endif
