// The private Xvfb's start.
#include "xvfb.h"

#include <stdexcept>
#include <string>

Xvfb::Xvfb(int w, int h, Reset reset)
{
    std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
    std::vector<std::string> argv = {"Xvfb", "-screen", "0", geometry, "-nolisten", "tcp"};
    if (reset == Reset::never)
        argv.push_back("-noreset");
    // Xvfb starts in well under a second; a machine loaded by many tests
    // side by side can take several.
    if (!start(argv, std::chrono::seconds(30))) {
        finish(std::chrono::milliseconds(0));
        throw std::runtime_error("Xvfb did not start");
    }
    if (reset != Reset::never)
        disconnect();
}
