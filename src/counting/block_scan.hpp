#pragma once

// The part of the fast engines that the scalar and the AVX2 kernels share:
// given the word-character and CR masks of a block of up to 64 bytes, count
// the word ends and follow the pieces and chunks by the positions of CR and of
// the cuts at 253 characters, without copying anything into line slots.
//
// Every function here is static: each kernel's source gets its own copy,
// compiled with that source's flags, so no AVX2 instruction can reach code
// that runs before the processor check. For the same reason this header
// includes no header that brings templates with code.

#include <cstddef>
#include <cstdint>

namespace quiblton::counting::scan {

inline constexpr unsigned kPieceMax = 253;  // a piece is cut after 253 characters
inline constexpr unsigned kPiecesPerChunk = 9;
inline constexpr std::uint8_t kCR = 13;
inline constexpr std::uint8_t kEndMark = 26;

// Carried from one read of the file to the next.
struct State {
  std::uint32_t piece_length = 0;               // characters in the piece being read
  std::uint32_t pieces_left = kPiecesPerChunk;  // pieces until the chunk ends
  std::uint64_t last_is_word = 0;  // 1 when the last character read is a word character
  std::int64_t words = 0;          // runs closed by a following non-word character
};

// A chunk ends with the character at `at` (an index into the read); `words`
// is the number of runs closed up to and including it.
struct ChunkEnd {
  std::size_t at = 0;
  std::int64_t words = 0;
};

struct Result {
  // The last two chunk ends, so that one held back for the next read's
  // first byte still leaves the one before it to report.
  bool has_newest = false;
  bool has_previous = false;
  ChunkEnd newest;
  ChunkEnd previous;
};

// Scans the characters of one read, all of them read: the caller has cut
// the read before an end-of-text mark.
using Kernel = void (*)(State& state, const std::uint8_t* bytes, std::size_t size, Result& result);

static inline unsigned lowest_bit(std::uint64_t x) {
  return static_cast<unsigned>(__builtin_ctzll(x));
}
static inline unsigned highest_bit(std::uint64_t x) {
  return 63U - static_cast<unsigned>(__builtin_clzll(x));
}
static inline std::int64_t bit_count(std::uint64_t x) { return __builtin_popcountll(x); }

// Bits 0 to p.
static inline std::uint64_t bits_through(unsigned p) {
  return p >= 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << p) - 1;
}

// The index of the n-th set bit, n from 1.
static inline unsigned nth_bit(std::uint64_t x, unsigned n) {
  while (--n != 0) x &= x - 1;
  return lowest_bit(x);
}

static inline void record(Result& result, std::size_t at, std::int64_t words) {
  result.previous = result.newest;
  result.has_previous = result.has_newest;
  result.newest = ChunkEnd{at, words};
  result.has_newest = true;
}

// One block of `length` characters (1 to 64) starting at index `base` of the
// read; bit i of the masks stands for its character i.
// Kernels call it on local copies of the state and the result, so that
// once inlined everything stays in registers.
[[gnu::always_inline]] static inline void scan_block(State& s, Result& result, std::uint64_t word,
                                                     std::uint64_t cr, unsigned length,
                                                     std::size_t base) {
  const std::uint64_t valid = length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
  word &= valid;
  cr &= valid;
  // A run is counted at the non-word character after it, so a run still open
  // at a chunk end is left for the next chunk to decide.
  const std::uint64_t ends = ~word & ((word << 1) | s.last_is_word) & valid;
  const std::int64_t words_before = s.words;
  s.words += bit_count(ends);
  s.last_is_word = (word >> (length - 1)) & 1;

  const auto chunk_end = [&](unsigned p) {
    record(result, base + p, words_before + bit_count(ends & bits_through(p)));
  };

  unsigned pos = 0;  // the first character of the block not yet in a finished piece
  for (;;) {
    const unsigned room = kPieceMax - s.piece_length;
    const std::uint64_t crs = cr & (~std::uint64_t{0} << pos);
    if (crs != 0 && lowest_bit(crs) - pos < room) {
      // Two CRs in one block are less than 64 apart, and less than 64
      // characters follow the last one: every CR from here on ends a piece
      // and no cut falls between them.
      const auto pieces = static_cast<unsigned>(bit_count(crs));
      s.piece_length = length - 1 - highest_bit(crs);
      if (pieces < s.pieces_left) {
        s.pieces_left -= pieces;
        return;
      }
      const unsigned after_first = pieces - s.pieces_left;  // pieces after the first chunk end
      const unsigned last = s.pieces_left + kPiecesPerChunk * (after_first / kPiecesPerChunk);
      if (last > kPiecesPerChunk) chunk_end(nth_bit(crs, last - kPiecesPerChunk));
      chunk_end(nth_bit(crs, last));
      s.pieces_left = kPiecesPerChunk - after_first % kPiecesPerChunk;
      return;
    }
    if (pos + room > length) {
      s.piece_length += length - pos;
      return;
    }
    const unsigned cut = pos + room - 1;
    s.piece_length = 0;
    pos += room;
    if (--s.pieces_left == 0) {
      chunk_end(cut);
      s.pieces_left = kPiecesPerChunk;
    }
    if (pos >= length) return;
  }
}

}  // namespace quiblton::counting::scan
