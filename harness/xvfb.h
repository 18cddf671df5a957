// A private X server for a test, Xvfb with one screen of the given size:
// its start; what is asked of it and how it ends are harness/display.h's.
#ifndef XVFB_H
#define XVFB_H

#include "display.h"

// Whether the server resets when its last client leaves, as a session's
// server or a kiosk's may be started (no -noreset), dropping the
// connections that arrive meanwhile.
enum class Reset { never, when_the_last_client_leaves };

class Xvfb : public XServer
{
public:
    // Starts Xvfb on a free display and connects to it; throws if it does
    // not start. A server that resets keeps no connection of this side's
    // once started (it would keep the server from resetting): open one as
    // XDisplay(name()) where needed.
    Xvfb(int w = 1024, int h = 768, Reset reset = Reset::never);
};

#endif
