// Writes the page the browser's program shows for a seed, worked out from
// musl's rand() and the direct method and drawn with the library's font,
// as a PGM picture (black 0, white 255, any other colour 128), and prints
// its rows. For tests/browser_test.py, which compares a canvas with it.
#include <cstdio>
#include <cstdlib>

#include "page.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: web_expected SEED OUT.pgm\n");
        return 2;
    }
    std::vector<Row> rows = expected_musl_rows(std::strtoul(argv[1], nullptr, 10));
    Frame f = expected_page(rows);
    std::FILE *out = std::fopen(argv[2], "wb");
    if (!out)
        return 1;
    std::fprintf(out, "P5\n%d %d\n255\n", f.w, f.h);
    for (signed char c : f.px)
        std::fputc(c == 0 ? 0 : c == 15 ? 255 : 128, out);
    if (std::fclose(out) != 0)
        return 1;
    for (const Row &r : rows)
        std::printf("%s| %s\n", r.time.c_str(), r.label.c_str());
    return 0;
}
