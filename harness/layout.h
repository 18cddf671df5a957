// The page as a user sees it, stated once for the tests, the tools and the
// benchmark: its size, where its texts stand, what they say and its
// colours. The program states the page in src/ on its own; the tests hold
// it to this statement rather than copy it. `page_layout` prints it for
// shell scripts.
#ifndef LAYOUT_H
#define LAYOUT_H

namespace layout
{

// The page: full screen at this size, or a window's inside of it.
constexpr int width = 1024, height = 768;
// Its colours as palette indices: the page's white and the ink's black.
constexpr int white = 15, black = 0;
// A character cell of the library's font: 8x8 pixels.
constexpr int cell = 8;

// The window's title (a Windows message box's too).
constexpr char title[] = "Gillespie-Algorithmus";

// The header, its text's top-left corner.
constexpr int header_x = 30, header_y = 30;
constexpr char header[] =
    "Gillespie Algorithmus mit a1=25 a2=5. Daraus folgt: <t>=1/(25+5)= 0.03333";

// The rows: one per event, each with its waiting time and its reaction's
// label, the label's text starting with label_start.
constexpr int rows = 36;
constexpr int time_x = 100, label_x = 600;
constexpr int first_row_y = 60, row_step = 20;
constexpr int row_y(int i)
{
    return first_row_y + row_step * i;
}
// The waiting time as printf writes it, and the two labels.
constexpr char time_format[] = "Reaktion nach: %f Zeiteinheiten ";
constexpr char label_1[] = "Es ist die Reaktion 1             1";
constexpr char label_2[] = "Es ist die Reaktion 2                2";
constexpr char label_start[] = "Es";
// The cells a row's time and label are read over: the longer label's.
constexpr int row_cells = 38;

// The time between two rows, and after the last one before the wait for
// Escape, in ms.
constexpr int row_pause_ms = 200;

} // namespace layout

#endif
