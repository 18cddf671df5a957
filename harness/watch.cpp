// Watching the screen for a text.
#include "watch.h"

#include <thread>

#include "page.h"

// Grabs just the text's cells, over and over, until they read as `text`. The deadline is tested
// only before a grab, so a match may still be returned slightly after it.
std::optional<clock_type::time_point> wait_for_text(const XDisplay &s, int x, int y,
                                                    const std::string &text,
                                                    std::chrono::milliseconds timeout,
                                                    std::chrono::microseconds step,
                                                    unsigned long window)
{
    int len = static_cast<int>(text.size());
    auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
        Frame f = s.grab(x, y, 8 * len, 8, window);
        // Taken before the cells are read, so decoding does not delay the reported time.
        auto now = clock_type::now();
        if (read_text(f, x, y, len) == text)
            return now;
        std::this_thread::sleep_for(step);
    }
    return std::nullopt;
}
