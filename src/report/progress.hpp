#pragma once

#include <cstdint>

#include "counting/counters.hpp"

namespace quiblton::report {

// Clears the screen (cursor to column 1, row 1).
void clear_screen();

// "        Quibbletonia   Version " and the version, on the row the cursor is on.
void title_line(long double version);

// Rows 3 to 5: size, percentage done and words so far, in one write.
// The cursor ends on column 1, row 6. Drawn over the previous block while
// that is still where it was drawn; after a change of the window size, a
// scroll, a resume after a stop, a return to the foreground, or a line that
// now wraps onto another row, the screen is cleared and the title line
// written again first. While the program runs in the background (the screen
// is another job's), the clearing, the title and the blocks draw nothing.
void progress_block(std::int64_t size, const counting::Counters& counters);

}  // namespace quiblton::report
