#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "counting/text_rules.hpp"

namespace quiblton::counting {

// A string of capacity 255: the length byte, then positions 1 to 255. Its
// storage outlives its length: emptying a slot keeps the characters, so a
// position beyond the content holds what an earlier, longer content left.
struct Slot {
  std::array<std::uint8_t, kSlotCapacity + 1> bytes{};  // bytes[0] is the length

  std::uint8_t length() const { return bytes[0]; }
  // Position 1 to 255, whether in use or not.
  std::uint8_t at(int position) const { return bytes[static_cast<std::size_t>(position)]; }
  void clear() { bytes[0] = 0; }
  // An append to a full slot is dropped.
  void append(std::uint8_t ch) {
    if (bytes[0] < kSlotCapacity) {
      ++bytes[0];
      bytes[bytes[0]] = ch;
    }
  }
  std::span<const std::uint8_t> content() const { return {bytes.data() + 1, bytes[0]}; }
};

// The ten line slots, numbered 1 to 10.
struct LineSlots {
  std::array<Slot, kSlotCount> slots;

  Slot& operator[](std::int32_t number) { return slots[static_cast<std::size_t>(number - 1)]; }
  const Slot& operator[](std::int32_t number) const {
    return slots[static_cast<std::size_t>(number - 1)];
  }
};

// Positions 1 to 255 of every slot become character 0; the lengths are left
// alone, since every chunk fill sets them before they are read.
void start_up_fill(LineSlots& BUF);

}  // namespace quiblton::counting
