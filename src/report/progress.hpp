#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quiblton::report {

// The texts that title_line and progress_block write, without their line ends.
std::string title_text(long double version);
std::array<std::string, 3> block_text(std::int64_t size, std::int64_t count2, std::int64_t count);

// Clears the screen (cursor to column 1, row 1).
void clear_screen();

// "        Quibbletonia   Version " and the version, on the row the cursor is on.
void title_line(long double version);

// Rows 3 to 5: size, percentage done and words so far, in one write.
// The cursor ends on column 1, row 6. Drawn over the previous block while
// that is still where it was drawn; after a change of the window size, a
// scroll, a resume after a stop, or a line that now wraps onto another row,
// the screen is cleared and the title line written again first.
void progress_block(std::int64_t size, std::int64_t count2, std::int64_t count);

// When to redraw the block: after the first chunk, after a chunk that ends
// 50 ms or more after the last drawn block, and after the last chunk.
// Nobody reads faster, and every redraw costs a terminal write.
class RedrawRule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{50};

  // A chunk ended and the clock reads `now`: draw?
  bool due(Clock::time_point now) const;
  // A block was drawn at `now`.
  void drawn(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_drawn_;
};

}  // namespace quiblton::report
