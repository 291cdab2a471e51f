#pragma once

#include <cstdint>

#include "reference/line_slots.hpp"

namespace quiblton::counting {

// The state of one slot engine (the reference, which tests and benchmarks
// run; the program counts with the kernels), under the names the slots'
// rules give it. J is shared: the chunk reader fills with it and the scanner
// walks with it.
struct CountingState {
  LineSlots BUF;
  std::uint8_t CH = 0;  // the last character read
  std::int32_t I = 0;   // the slot being filled
  std::int32_t J = 0;   // one more than the characters in the piece being filled
  std::int32_t A = 0;   // the slot being scanned
  std::int64_t COUNT = 0;
  std::int64_t COUNT2 = 0;
  // A run of word characters is still open at the end of what was scanned;
  // the next chunk, or the end of the text, decides it.
  bool in_word = false;
};

}  // namespace quiblton::counting
