// The page the program shows for a seed, worked out and drawn here with the
// library's own font, and the text read back from a frame of it.
#ifndef PAGE_H
#define PAGE_H

#include <string>
#include <vector>

#include "frame.h"
#include "layout.h"

struct Row {
    std::string time;  // the waiting-time text
    std::string label; // the reaction label
};

// The rows that seeding the C library's rand() with `seed` gives,
// worked out here from rand() and the formulas of the direct method.
std::vector<Row> expected_rows(unsigned seed);

// The rows of the Windows program for `seed`: Windows' rand() is
// Microsoft's linear congruential generator (state = state * 214013 +
// 2531011, each value bits 16 to 30 of the state), and a waiting time's k
// is its 15-bit value scaled to the grid, k = v * 10000 / 32768.
std::vector<Row> expected_windows_rows(unsigned seed);

// The 36 rows of the browser's program for `seed`: its C library is
// musl's, whose rand() is a 64-bit linear congruential generator (state =
// 6364136223846793005 * state + 1, each value the state's top 31 bits;
// srand(s) sets the state to s - 1), and k is the value mod 10000.
std::vector<int> musl_rand(unsigned seed, int count);
std::vector<Row> expected_musl_rows(unsigned seed);

// The whole page for those rows, drawn with the library into memory.
Frame expected_page(const std::vector<Row> &rows);

// The text in the character cells starting at (x, y), read against the
// library's default font: '?' for a cell that matches no glyph.
std::string read_text(const Frame &f, int x, int y, int len);

// Empty when the two frames agree on the part they share, otherwise a
// short account of where they differ.
std::string differences(const Frame &got, const Frame &want);

#endif
