// Watching an X display's screen until a text shows there, read as the
// page's text is read.
#ifndef WATCH_H
#define WATCH_H

#include <chrono>
#include <optional>
#include <string>

#include "clock.h"
#include "display.h"

// Polls the screen of `s` every `step` until `text` stands in the character
// cells starting at (x, y), of the screen or of the inside of `window`: the
// time it was first seen, or nothing once `timeout` has passed.
std::optional<clock_type::time_point> wait_for_text(
    const XDisplay &s, int x, int y, const std::string &text, std::chrono::milliseconds timeout,
    std::chrono::microseconds step = std::chrono::milliseconds(2), unsigned long window = 0);

#endif
