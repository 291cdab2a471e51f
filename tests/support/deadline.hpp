#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

namespace quiblton::test_support {

using Clock = std::chrono::steady_clock;

// How long a test waits for what it expects, unless it says otherwise: a
// bound, never a measurement, far beyond what a loaded machine, an emulator
// or wine takes.
inline constexpr Clock::duration kDefaultDeadline = std::chrono::seconds(20);

// The timeout poll() takes for the time left before a deadline. A deadline
// already past gives 0, never a negative value, which poll() would take as
// "wait for ever"; what is left is rounded up, so that a wait never ends
// before its deadline and spins.
inline int poll_timeout(Clock::duration left) {
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

inline int poll_timeout_until(Clock::time_point deadline) {
  return poll_timeout(deadline - Clock::now());
}

}  // namespace quiblton::test_support
