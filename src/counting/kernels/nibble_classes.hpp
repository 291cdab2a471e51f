#pragma once

#include <cstdint>

#include "counting/text_rules.hpp"

// The byte classes the vector kernels look up by nibble: every byte gets one
// class, the sum (modulo 256) of an entry for its low nibble and one for its
// high nibble. Bit 7 of the sum is set exactly for 0-9, A-Z and a-z, so that
// one movemask gives the word bits without a compare; bits 1 and 3 mark CR
// and 26. Data only, like text_rules.hpp: kernel sources built with their
// own flags include it.
//
// The high four bits of the entries add up to 8 to 15 (bit 7) exactly for
// the word characters: the low nibbles fall into four kinds (0, 1 to 9, A,
// B to F), the rows of high nibbles into four (3; 4 and 6; 5 and 7; the
// others), and each kind of row has its own offset on the circle of 16.
// The low four bits are two fields of two bits, each entry 0 or 1 in each,
// so their sum never carries: the CR field is 2 (bit 1) only for low nibble
// D in row 0, the 26 field 2 (bit 3) only for low nibble A in row 1.
//
// A byte from 128 up gets no word bit and no mark however it is looked up:
// x86's shuffle gives 0 for its low nibble (bit 7 of the index set) and the
// rows from 8 are 0; Arm's table lookup takes the low nibble as given, and
// no low entry alone has bit 7, bit 1 or bit 3 set.
namespace quiblton::counting::nibble_classes {

inline constexpr std::uint8_t kClassWord = 0x80;
inline constexpr std::uint8_t kClassCarriage = 0x02;
inline constexpr std::uint8_t kClassMark = 0x08;

static_assert(kCarriageReturn == 0x0D && kEndOfText == 0x1A,
              "the tables below put CR and 26 at their nibbles");

// clang-format off
inline constexpr std::uint8_t kLowNibble[16] = {
    /* 0 */ 0x00,
    /* 1 to 9 */ 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    /* A: and the 26 field */ 0x20 | 0x04,
    /* B, C */ 0x30, 0x30,
    /* D: and the CR field */ 0x30 | 0x01,
    /* E, F */ 0x30, 0x30};
inline constexpr std::uint8_t kHighNibble[16] = {
    /* 0: the CR field */ 0x01,
    /* 1: the 26 field */ 0x04,
    /* 2 */ 0x00,
    /* 3: 0 to 9 */ 0xE0,
    /* 4, 5, 6, 7: A to O, P to Z, a to o, p to z */ 0x70, 0xD0, 0x70, 0xD0,
    /* 8 to F: bytes from 128 */ 0, 0, 0, 0, 0, 0, 0, 0};
// clang-format on

// The class of a byte as a kernel computes it; `low_zero_from_128` where the
// lookup of the low nibble gives 0 for a byte from 128 up (x86). Checked at
// compile time only (consteval: never emitted into a kernel's object).
static consteval std::uint8_t class_of(int byte, bool low_zero_from_128) {
  const std::uint8_t low = low_zero_from_128 && byte >= 128 ? 0 : kLowNibble[byte & 0x0F];
  return static_cast<std::uint8_t>(low + kHighNibble[byte >> 4]);
}

static consteval bool classes_are_exact(bool low_zero_from_128) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::uint8_t c = class_of(byte, low_zero_from_128);
    if (((c & kClassWord) != 0) != is_word_character(static_cast<std::uint8_t>(byte))) return false;
    if (((c & kClassCarriage) != 0) != (byte == kCarriageReturn)) return false;
    if (((c & kClassMark) != 0) != (byte == kEndOfText)) return false;
  }
  return true;
}
static_assert(classes_are_exact(true) && classes_are_exact(false));

}  // namespace quiblton::counting::nibble_classes
