/*
 * Zeroes slot storage from index 1, so positions beyond a slot's length read as 0 until written.
 */
#include "reference/line_slots.hpp"

namespace quiblton::counting {

void start_up_fill(LineSlots& BUF) {
  for (std::int32_t slot = 1; slot <= kSlotCount; ++slot) {
    for (std::size_t position = 1; position <= kSlotCapacity; ++position) {
      BUF[slot].bytes[position] = 0;
    }
  }
}

}  // namespace quiblton::counting
