// A private real X server for a test: Xorg with the dummy video driver,
// which switches modes as a monitor's driver does. Its mode as the server
// sees it now (through XF86VidMode and RandR's current state, never by
// probing the outputs, which would change what the program finds), the
// mode a desktop sets through RandR and the mode-switch lock; what else is
// asked of it and how it ends are harness/display.h's.
#ifndef XORG_H
#define XORG_H

#include <stdexcept>
#include <string>
#include <vector>

#include "display.h"

// Thrown when Xorg cannot be started here for a reason the machine gives,
// not a fault (not installed, not root); what() says which. A test skips
// with that reason.
struct XorgUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The modes the server offers besides the dummy driver's own, the first
// being the one it starts in.
const std::vector<Size> &default_modes(); // 1920x1080, 1280x1024, 1024x768, 800x600

class Xorg : public XServer
{
public:
    // Starts Xorg on a free display with the given modes and waits until it
    // answers. Throws XorgUnavailable where it cannot start here, and
    // std::runtime_error (with the server's errors) where it fails. Its
    // screen may grow to `largest` (the configuration's Virtual size), the
    // first mode's size unless given: a mode taller or wider than the
    // first exists only where the screen may grow to it.
    explicit Xorg(const std::vector<Size> &modes = default_modes(), Size largest = {});
    ~Xorg() override;

    // The mode XF86VidMode reports as current (its mode line's size), and
    // its viewport's corner.
    Size vidmode() const;
    void viewport(int &x, int &y) const;
    // The mode of the CRTC that drives the first connected output, from
    // RandR's current state (no probe).
    Size randr() const;
    // Sets that CRTC's mode through RandR, as a desktop's display settings
    // (or `xrandr --output … --mode WxH`) do. XF86VidMode then still reports
    // the old mode until a client probes the outputs.
    void set_randr(Size s);
    // Probes the outputs, as a plain `xrandr` does: XF86VidMode's view is
    // current afterwards.
    void probe() const;
    // Puts the server back to `s` (through RandR), the mode-switch lock off:
    // what one case leaves behind does not reach the next.
    void restore(Size s);

    // Whether the mode-switch lock is off: the server's zoom keys
    // (Ctrl+Alt+Keypad plus) switch to another mode, and the minus key
    // back. Leaves the mode as it found it.
    bool zoom_works() const;

private:
    std::string dir_; // its configuration and log
};

#endif
