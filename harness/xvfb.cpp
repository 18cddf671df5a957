// The private Xvfb's start.
#include "xvfb.h"

#include <stdexcept>
#include <string>

Xvfb::Xvfb(int w, int h)
{
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
    // Xvfb starts in well under a second; a machine loaded by many tests
    // side by side can take several.
    if (!start({"Xvfb", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"},
               std::chrono::seconds(30))) {
        finish(std::chrono::milliseconds(0));
        throw std::runtime_error("Xvfb did not start");
    }
}
