// The page expected for a seed and the text read back from a frame, both
// drawn with the library.
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "page.h"

namespace
{

// The rows of a run whose rand() gives `next` one value after another:
// the waiting time's grid point k taken from a value by `grid_point`, the
// reaction from the value after it, mod 6.
template <typename Next, typename Grid> std::vector<Row> rows_of(Next next, Grid grid_point)
{
    std::vector<Row> rows;
    for (int i = 0; i < layout::rows; i++) {
        // Two values are drawn per row, time first and then reaction, so the 36 rows use up 72.
        // Swapping the two draws would shift every row's text.
        int k = grid_point(next());
        // With k = 5000, r is 0.5 and t = ln 2 / 30, printed as 0.023105. Letting a zero k through
        // would divide by zero below. The quotient is rounded to float before the logarithm, which
        // can affect the printed digits.
        float r = (k == 0 ? 10000 : k) / 10000.0; // a zero k stands for r = 1
        double t = (1.0 / 30) * std::log(1.0 / r);
        char s[64];
        std::snprintf(s, sizeof s, layout::time_format, t);
        // Remainders 0 to 4 give the first label and 5 the second, the 25 to 5 ratio in the page's
        // header.
        int n = next() % 6;
        rows.push_back({s, n <= 4 ? layout::label_1 : layout::label_2});
    }
    return rows;
}

} // namespace

std::vector<Row> expected_rows(unsigned seed)
{
    // Reseeds the process-wide rand(), so other users of rand() in the same process are affected.
    std::srand(seed);
    return rows_of([] { return std::rand(); }, [](int v) { return v % 10000; });
}

std::vector<Row> expected_windows_rows(unsigned seed)
{
    std::uint32_t state = seed;
    auto next = [&state] {
        // Unsigned arithmetic wraps at 32 bits, as the generator needs. Seed 1 gives state
        // 2745024, whose bits 16 to 30 are 41.
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7fff);
    };
    // Scales 0..32767 onto 0..9999 instead of taking a remainder: 41 becomes 12. The product stays
    // below 2^31.
    return rows_of(next, [](int v) { return v * 10000 / 32768; });
}

std::vector<int> musl_rand(unsigned seed, int count)
{
    // Seed 0 wraps to 4294967295 before it is widened to 64 bits. Seed 1 starts from state 0, so
    // its first value is 0 and its first waiting time 0.000000.
    std::uint64_t state = seed - 1u; // in unsigned int, as musl's srand() does
    std::vector<int> values;
    for (int i = 0; i < count; i++) {
        state = 6364136223846793005ull * state + 1;
        values.push_back(static_cast<int>(state >> 33));
    }
    return values;
}

std::vector<Row> expected_musl_rows(unsigned seed)
{
    // Two values for each of the 36 rows; the lambda below does not check its index, so this count
    // must follow layout::rows.
    std::vector<int> values = musl_rand(seed, 72);
    size_t i = 0;
    return rows_of([&] { return values[i++]; }, [](int v) { return v % 10000; });
}

namespace
{

// Drawing needs the library, though not a display.
void need_library()
{
    static bool ready = [] {
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
            std::abort();
        // At 8 bits, getpixel() returns palette indices, which can be compared with layout's black
        // and white.
        set_color_depth(8);
        return true;
    }();
    (void)ready;
}

Frame to_frame(BITMAP *b)
{
    Frame f;
    f.w = b->w;
    f.h = b->h;
    f.px.resize(f.w * f.h);
    for (int y = 0; y < f.h; y++)
        for (int x = 0; x < f.w; x++) {
            int c = getpixel(b, x, y);
            f.px[y * f.w + x] = c == layout::black || c == layout::white ? c : -1;
        }
    return f;
}

// Each printable character's 8x8 cell as 64 bits, one per inked pixel.
const std::map<unsigned long long, char> &glyphs()
{
    static const std::map<unsigned long long, char> table = [] {
        need_library();
        std::map<unsigned long long, char> t;
        BITMAP *b = create_bitmap(8, 8);
        for (int c = 32; c < 127; c++) {
            // The white background overwrites the previous character, so the bitmap needs no
            // clearing between rounds.
            textprintf_ex(b, font, 0, 0, layout::black, layout::white, "%c", c);
            unsigned long long bits = 0;
            for (int i = 0; i < 64; i++)
                if (getpixel(b, i % 8, i / 8) == layout::black)
                    bits |= 1ull << i;
            // If two characters look the same, the lower code is kept.
            t.emplace(bits, char(c));
        }
        destroy_bitmap(b);
        return t;
    }();
    return table;
}

} // namespace

Frame expected_page(const std::vector<Row> &rows)
{
    using namespace layout;
    need_library();
    BITMAP *b = create_bitmap(width, height);
    // A new bitmap's content is undefined, so the whole page is painted first; the corner one past
    // the edge is clipped.
    rectfill(b, 0, 0, width, height, white);
    textprintf_ex(b, font, header_x, header_y, black, white, "%s", header);
    for (size_t i = 0; i < rows.size(); i++) {
        int y = row_y(static_cast<int>(i));
        textprintf_ex(b, font, time_x, y, black, white, "%s", rows[i].time.c_str());
        textprintf_ex(b, font, label_x, y, black, white, "%s", rows[i].label.c_str());
    }
    Frame f = to_frame(b);
    destroy_bitmap(b);
    return f;
}

std::string read_text(const Frame &f, int x, int y, int len)
{
    std::string s;
    for (int j = 0; j < len; j++) {
        unsigned long long bits = 0;
        bool odd = false;
        for (int i = 0; i < 64; i++) {
            int px = x + layout::cell * j + i % 8, py = y + i / 8;
            if (px < f.x || py < f.y || px >= f.x + f.w || py >= f.y + f.h) {
                // Frame::at() does not check bounds, so a pixel outside the frame is skipped and
                // its cell reads as '?'.
                odd = true;
                continue;
            }
            int c = f.at(px, py);
            odd |= c < 0;
            if (c == layout::black)
                bits |= 1ull << i;
        }
        auto g = glyphs().find(bits);
        s += odd || g == glyphs().end() ? '?' : g->second;
    }
    return s;
}

std::string differences(const Frame &got, const Frame &want)
{
    int x0 = std::max(got.x, want.x), y0 = std::max(got.y, want.y);
    int x1 = std::min(got.x + got.w, want.x + want.w),
        y1 = std::min(got.y + got.h, want.y + want.h);
    long count = 0;
    // The box starts inside out, so the first differing pixel sets all four sides. Frames that do
    // not overlap count no differences and yield the empty string.
    int bx0 = x1, by0 = y1, bx1 = x0 - 1, by1 = y0 - 1;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (got.at(x, y) != want.at(x, y)) {
                count++;
                bx0 = std::min(bx0, x);
                by0 = std::min(by0, y);
                bx1 = std::max(bx1, x);
                by1 = std::max(by1, y);
            }
    if (count == 0)
        return "";
    char s[160];
    std::snprintf(s, sizeof s, "%ld pixels differ, within x %d..%d, y %d..%d", count, bx0, bx1, by0,
                  by1);
    return s;
}
