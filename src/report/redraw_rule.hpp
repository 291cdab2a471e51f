#pragma once

#include <chrono>
#include <optional>

namespace quiblton::report {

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
