#pragma once

#include <array>
#include <cstdint>

// The rules of the text that every counting engine shares: which bytes make
// words, and how the text is cut into pieces and chunks.
namespace quiblton::counting {

inline constexpr int kSlotCount = 10;
inline constexpr int kSlotCapacity = 255;
// A piece ends when J reaches 254, J having started at 1.
inline constexpr int kPieceLength = 253;
// Slot 10 is cleared with the others but never filled.
inline constexpr int kChunkPieces = 9;

inline constexpr std::uint8_t kEndOfText = 26;
inline constexpr std::uint8_t kCarriageReturn = 13;

namespace detail {
constexpr std::array<bool, 256> make_word_table() {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  return table;
}
inline constexpr std::array<bool, 256> kWordTable = make_word_table();
}  // namespace detail

// 0-9, A-Z, a-z. Everything else separates words, bytes from 128 up included.
constexpr bool is_word_character(std::uint8_t c) { return detail::kWordTable[c]; }

}  // namespace quiblton::counting
