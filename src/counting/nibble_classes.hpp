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
inline constexpr std::uint8_t kClassLetterLow = 0x20;   // A-O, a-o (@ and ` left out by the low nibble)
inline constexpr std::uint8_t kClassLetterHigh = 0x40;  // P-Z, p-z
// Word classes are the ones above kClassMark.
inline constexpr std::uint8_t kClassWord = kClassDigit | kClassLetterLow | kClassLetterHigh;

static_assert(kCarriageReturn == 0x0D && kEndOfText == 0x1A,
              "the tables below put CR and 26 at their nibbles");

inline constexpr std::uint8_t kLowNibble[16] = {
    kClassDigit | kClassLetterHigh, kClassWord, kClassWord, kClassWord, kClassWord, kClassWord,
    kClassWord, kClassWord, kClassWord, kClassWord,
    kClassLetterLow | kClassLetterHigh | kClassMark,  // 0x?A
    kClassLetterLow, kClassLetterLow,
    kClassLetterLow | kClassCarriage,  // 0x?D
    kClassLetterLow, kClassLetterLow};
inline constexpr std::uint8_t kHighNibble[16] = {
    kClassCarriage,  kClassMark,       0, kClassDigit, kClassLetterLow, kClassLetterHigh,
    kClassLetterLow, kClassLetterHigh, 0, 0,           0,               0,
    0,               0,                0, 0};

}  // namespace quiblton::counting::nibble_classes
