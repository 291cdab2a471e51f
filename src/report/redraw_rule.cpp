/*
 * Spaces out redraws: due() only asks, and drawn() restarts the 50 ms interval.
 */
#include "report/redraw_rule.hpp"

namespace quiblton::report {

bool RedrawRule::due(Clock::time_point now) const {
  return !last_drawn_ || now - *last_drawn_ >= kInterval;
}

void RedrawRule::drawn(Clock::time_point now) { last_drawn_ = now; }

}  // namespace quiblton::report
