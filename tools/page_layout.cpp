// Prints the page's layout (harness/layout.h) as shell assignments, one a
// line, for the scripts that look at the page: eval "$(page_layout)".
#include <cstdio>

#include "layout.h"

int main()
{
    using namespace layout;
    std::printf("width=%d\nheight=%d\ncell=%d\n", width, height, cell);
    std::printf("header_x=%d\nheader_y=%d\nheader_cells=%d\n", header_x, header_y,
                static_cast<int>(sizeof header - 1));
    std::printf("rows=%d\ntime_x=%d\nlabel_x=%d\nrow_cells=%d\nlast_row_y=%d\n", rows, time_x,
                label_x, row_cells, row_y(rows - 1));
    return 0;
}
