// Takes the README's picture of the page: runs the program on a private
// Xvfb with a fixed seed, waits until every row is shown, checks the screen
// against the page expected for that seed, saves it as a PNG, then ends the
// run with Escape.
//
//   screenshot OUT.png
#include <zlib.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "layout.h"
#include "page.h"
#include "program.h"
#include "watch.h"
#include "xvfb.h"

namespace
{

using namespace std::chrono_literals;

constexpr unsigned seed = 1766066400; // 2025-12-18 14:00 UTC
using layout::height;
using layout::width;

void put32(std::string &s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>(v >> shift & 0xff);
}

void chunk(std::FILE *out, const char *type, const std::string &data)
{
    std::string c(type, 4);
    c += data;
    std::string len;
    put32(len, data.size());
    std::string crc;
    put32(crc, crc32(0, reinterpret_cast<const Bytef *>(c.data()), c.size()));
    std::fwrite(len.data(), 1, 4, out);
    std::fwrite(c.data(), 1, c.size(), out);
    std::fwrite(crc.data(), 1, 4, out);
}

// The page as an 8-bit RGB PNG: its white and its black (it has no other
// colour once it is the expected page).
bool save_png(const Frame &page, const char *path)
{
    std::string raw;
    for (int y = 0; y < height; y++) {
        raw += '\0'; // no filter
        for (int x = 0; x < width; x++)
            raw += std::string(3, page.at(x, y) == layout::white ? '\xff' : '\0');
    }
    std::vector<Bytef> packed(compressBound(raw.size()));
    uLongf size = packed.size();
    if (compress2(packed.data(), &size, reinterpret_cast<const Bytef *>(raw.data()), raw.size(),
                  9) != Z_OK)
        return false;
    std::FILE *out = std::fopen(path, "wb");
    if (!out)
        return false;
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, out);
    std::string ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", std::string(reinterpret_cast<char *>(packed.data()), size));
    chunk(out, "IEND", "");
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshot OUT.png\n");
        return 2;
    }
    Xvfb x(width, height);
    Program run(PROGRAM, {"DISPLAY=" + x.name(), std::string("LD_PRELOAD=") + SHIM,
                          "FIXED_TIME=" + std::to_string(seed)});
    if (!wait_for_text(x, layout::label_x, layout::row_y(layout::rows - 1), layout::label_start,
                       20s)) {
        std::fprintf(stderr, "screenshot: the last row never showed\n");
        return 1;
    }

    // The page once it has settled: two read-backs in a row agree.
    Frame page = x.grab();
    for (int i = 0; i < 50; i++) {
        std::this_thread::sleep_for(100ms);
        Frame again = x.grab();
        if (again.px == page.px)
            break;
        page = std::move(again);
    }
    std::string wrong = differences(page, expected_page(expected_rows(seed)));
    if (!wrong.empty()) {
        std::fprintf(stderr, "screenshot: the screen is not the expected page: %s\n",
                     wrong.c_str());
        return 1;
    }
    if (!save_png(page, argv[1])) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    // The last row's pause may still run, and drops the presses made in it:
    // Escape held down ends the run as soon as the pause is over.
    x.key("Escape", true);
    std::optional<int> st = run.wait(5s);
    x.key("Escape", false);
    if (!st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0) {
        std::fprintf(stderr, "screenshot: the program did not end cleanly on Escape\n");
        return 1;
    }
    std::printf("wrote %s\n", argv[1]);
    return 0;
}
