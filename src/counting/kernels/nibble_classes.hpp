#pragma once

#include <cstdint>

#include "counting/text_rules.hpp"

// The byte classes the vector kernels look up by nibble: every byte gets one
// class, the AND of an entry for its low nibble and one for its high nibble.
// 0-9, A-O and a-o, P-Z and p-z are each a range of low nibbles in one or two
// rows of high nibbles, CR and 26 one cell each, and the rows from 8 up
// (bytes from 128) are empty. Data only, like text_rules.hpp: kernel sources
// built with their own flags include it.
namespace quiblton::counting::nibble_classes {

inline constexpr std::uint8_t kClassCarriage = 0x01;
inline constexpr std::uint8_t kClassMark = 0x02;
inline constexpr std::uint8_t kClassDigit = 0x10;
// A-O, a-o (@ and ` left out by the low nibble).
inline constexpr std::uint8_t kClassLetterLow = 0x20;
inline constexpr std::uint8_t kClassLetterHigh = 0x40;  // P-Z, p-z
// Word classes are the ones above kClassMark.
inline constexpr std::uint8_t kClassWord = kClassDigit | kClassLetterLow | kClassLetterHigh;

static_assert(kCarriageReturn == 0x0D && kEndOfText == 0x1A,
              "the tables below put CR and 26 at their nibbles");

// clang-format off
inline constexpr std::uint8_t kLowNibble[16] = {
    /* 0 */ kClassDigit | kClassLetterHigh,
    /* 1 to 9 */ kClassWord, kClassWord, kClassWord, kClassWord, kClassWord, kClassWord,
    kClassWord, kClassWord, kClassWord,
    /* A */ kClassLetterLow | kClassLetterHigh | kClassMark,
    /* B, C */ kClassLetterLow, kClassLetterLow,
    /* D */ kClassLetterLow | kClassCarriage,
    /* E, F */ kClassLetterLow, kClassLetterLow};
inline constexpr std::uint8_t kHighNibble[16] = {
    /* 0, 1 */ kClassCarriage, kClassMark,
    /* 2 */ 0,
    /* 3 */ kClassDigit,
    /* 4 to 7 */ kClassLetterLow, kClassLetterHigh, kClassLetterLow, kClassLetterHigh,
    /* 8 to F: bytes from 128 */ 0, 0, 0, 0, 0, 0, 0, 0};
// clang-format on

}  // namespace quiblton::counting::nibble_classes
