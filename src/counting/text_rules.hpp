#pragma once

#include <cstddef>
#include <cstdint>

// The rules of the text that every counting engine and kernel shares: which
// bytes make words, how the text is cut into pieces and chunks, and what that
// means for the kernels' blocks. The one place these numbers are written.
//
// Kernel sources built with their own instruction-set flags include this
// header, so it holds only constants and functions with internal linkage: an
// inline function emitted by such a source could be the copy the linker keeps
// for the whole program.
namespace quiblton::counting {

inline constexpr int kSlotCount = 10;
inline constexpr int kSlotCapacity = 255;
// A piece ends when J reaches 254, J having started at 1.
inline constexpr int kPieceLength = 253;
// Slot 10 is cleared with the others but never filled.
inline constexpr int kChunkPieces = 9;

inline constexpr std::uint8_t kEndOfText = 26;
inline constexpr std::uint8_t kCarriageReturn = 13;

// The cuts made in a stretch of `length` characters that ends at a CR, the
// CR included: one after every 253 characters, none at the CR itself. A
// stretch of no characters has none.
static constexpr std::uint64_t cuts_before_cr(std::uint64_t length) {
  return length > std::uint64_t{kPieceLength} ? (length - 1) / std::uint64_t{kPieceLength} : 0;
}

// The kernels take the bytes in blocks of 64, one bit each in a 64-bit word.
inline constexpr std::size_t kBlock = 64;

// A stretch between two CRs is cut only where it is longer than a piece: with
// fewer than two blocks without CR between the blocks that hold them, the CRs
// are at most 3 x 64 - 1 = 191 characters apart and cut nothing. A kernel
// places CRs to the byte only around two blocks without CR in a row.
inline constexpr std::uint64_t kEmptyBlocksForCut = 2;
static_assert((kEmptyBlocksForCut + 1) * kBlock - 1 <= kPieceLength,
              "CRs with fewer blocks without CR between them than that cut nothing");

// 0-9, A-Z, a-z. Everything else separates words, bytes from 128 up included.
static constexpr bool is_word_character(std::uint8_t c) {
  return static_cast<unsigned>(c - '0') < 10U || static_cast<unsigned>((c | 0x20) - 'a') < 26U;
}

}  // namespace quiblton::counting
