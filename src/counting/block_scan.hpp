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

// Scans the characters of one read. With find_mark, a read that holds a byte
// 26 anywhere is left unscanned, state and result untouched, and the kernel
// returns true: the caller cuts the read before the mark and scans it again
// without the test. Every kernel leaves at least the read's last byte to
// scan_block, so a chunk end on it is recorded after any earlier one.
using Kernel = bool (*)(State& state, const std::uint8_t* bytes, std::size_t size, Result& result,
                        bool find_mark);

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

// The state while a run of whole blocks is scanned, all in registers. The
// piece being read is kept by the index where it started, which makes the
// chain from block to block short; indexes are counted from kBias, so that
// the start of a piece begun in an earlier read is not below 0. `pieces`
// counts the pieces since the start of the chunk the run began in, so that
// a chunk ends wherever pieces / 9 grows.
inline constexpr std::uint64_t kBias = 256;

struct Run {
  std::uint64_t piece_start;
  std::uint64_t pieces;
  std::uint64_t last_is_word;
  std::int64_t words;
};

static inline Run run_of(const State& s) {
  return Run{kBias - s.piece_length, kPiecesPerChunk - s.pieces_left, s.last_is_word, s.words};
}

// The state at index `at`, where the run stands.
static inline State state_of(const Run& r, std::size_t at) {
  return State{static_cast<std::uint32_t>(at + kBias - r.piece_start),
               static_cast<std::uint32_t>(kPiecesPerChunk - r.pieces % kPiecesPerChunk),
               r.last_is_word, r.words};
}

// test != 0 ? if_set : if_zero, as a conditional move: a branch on a test
// that is as good as random costs more than the whole block.
static inline std::uint64_t select_unless_zero(std::uint64_t test, std::uint64_t if_set,
                                               std::uint64_t if_zero) {
#if defined(__x86_64__)
  __asm__("test %1, %1\n\tcmovnz %2, %0" : "+r"(if_zero) : "r"(test), "r"(if_set) : "cc");
  return if_zero;
#else
  const std::uint64_t set = 0 - static_cast<std::uint64_t>(test != 0);
  return if_zero ^ ((if_zero ^ if_set) & set);
#endif
}

// The masks of one whole block, with where its first CR is (64 when it has
// none) and the index after its last CR (anything when it has none).
struct BlockMasks {
  std::uint64_t word;
  std::uint64_t cr;
  std::uint64_t first_cr;
  std::uint64_t after_last_cr;
};

// One whole block at `base`, by arithmetic alone: CRs less than 64 apart
// leave no room for a cut between them, so at most one cut falls in a block,
// before its first CR, where that CR would make the piece longer than 253
// characters.
// The pieces of `length` characters at `base`, 64 or 128, whose first CR is at
// first_cr (length when none) and whose last is before after_last_cr, with
// `crs` CRs in all: CRs less than 128 apart leave no room for a cut between
// them, and less than 128 characters follow the last one, so at most one cut
// falls there, before the first CR, where that CR (or the end) would make the
// piece longer than 253 characters.
[[gnu::always_inline]] static inline void step_pieces(Run& r, std::uint64_t any_cr,
                                                      std::uint64_t crs, std::uint64_t first_cr,
                                                      std::uint64_t after_last_cr,
                                                      std::uint64_t base) {
  const std::uint64_t at = base + kBias;
  // Off the chain from block to block: the latest piece start that the
  // first CR, or the end, would carry past 253 characters.
  const std::uint64_t latest_cut = at + first_cr - kPieceMax;
  std::uint64_t start = r.piece_start;
  std::uint64_t pieces = r.pieces + crs;
#if defined(__x86_64__)
  // As below, with no branch: the compiler makes one, and on a text without
  // CR a cut falls every 3.95 blocks, which no predictor follows.
  const std::uint64_t cut_start = start + kPieceMax;
  ++pieces;
  __asm__(
      "cmp %[start], %[latest]\n\t"
      "cmovae %[cut_start], %[start]\n\t"
      "sbb $0, %[pieces]"
      : [start] "+r"(start), [pieces] "+r"(pieces)
      : [latest] "r"(latest_cut), [cut_start] "r"(cut_start)
      : "cc");
#else
  if (start <= latest_cut) {
    start += kPieceMax;
    ++pieces;
  }
#endif
  r.pieces = pieces;
  r.piece_start = select_unless_zero(any_cr, at + after_last_cr, start);
}

[[gnu::always_inline]] static inline std::int64_t word_ends(std::uint64_t word,
                                                            std::uint64_t last_is_word) {
  return bit_count(~word & ((word << 1) | last_is_word));
}

// One whole block at `base`.
[[gnu::always_inline]] static inline void step(Run& r, const BlockMasks& m, std::uint64_t base) {
  r.words += word_ends(m.word, r.last_is_word);
  r.last_is_word = m.word >> 63;
  step_pieces(r, m.cr, static_cast<std::uint64_t>(bit_count(m.cr)), m.first_cr, m.after_last_cr,
              base);
}

// Two whole blocks at `base`: one piece step for both.
[[gnu::always_inline]] static inline void step_pair(Run& r, const BlockMasks& a,
                                                    const BlockMasks& b, std::uint64_t base) {
  r.words += word_ends(a.word, r.last_is_word) + word_ends(b.word, a.word >> 63);
  r.last_is_word = b.word >> 63;
  const std::uint64_t crs = static_cast<std::uint64_t>(bit_count(a.cr) + bit_count(b.cr));
  const std::uint64_t first_cr = select_unless_zero(a.cr, a.first_cr, 64 + b.first_cr);
  const std::uint64_t after_last_cr =
      select_unless_zero(b.cr, 64 + b.after_last_cr, a.after_last_cr);
  step_pieces(r, a.cr | b.cr, crs, first_cr, after_last_cr, base);
}

// The whole blocks of a read before `end`, a multiple of 64: the counters
// move on by arithmetic, and the chunk ends are found afterwards. The last
// chunk end lies at most 9 pieces, 9 x 253 characters, before `end`; the
// state is kept at the start of every group of 16 blocks, in a ring that
// reaches back further than that, and the blocks from there on are stepped
// again, a chunk end at a time, to find the block of the last one, which
// scan_block then records in `result`. masks_at(base) gives the masks of the
// block at `base`.
template <class MasksAt>
[[gnu::always_inline]] static inline void scan_blocks(State& state, Result& result, std::size_t end,
                                                      MasksAt masks_at) {
  constexpr std::size_t kGroup = 16 * 64;
  constexpr unsigned kRing = 4;  // 3 groups reach back past 9 x 253 characters
  const Run start = run_of(state);
  Run ring[kRing] = {start, start, start, start};
  std::size_t ring_base[kRing] = {};
  Run r = start;
  unsigned group = 0;
  for (std::size_t base = 0; base < end;) {
    ring[group % kRing] = r;
    ring_base[group % kRing] = base;
    ++group;
    const std::size_t group_end = end - base > kGroup ? base + kGroup : end;
    for (; base + 128 <= group_end; base += 128) {
      step_pair(r, masks_at(base), masks_at(base + 64), base);
    }
    if (base < group_end) {
      step(r, masks_at(base), base);
      base += 64;
    }
  }
  state = state_of(r, end);
  const std::uint64_t last_chunk = r.pieces / kPiecesPerChunk;
  if (last_chunk == start.pieces / kPiecesPerChunk) return;

  // The latest kept state from before the last chunk end.
  unsigned back = 1;
  while (back < kRing && ring[(group - back) % kRing].pieces >= last_chunk * kPiecesPerChunk)
    ++back;
  Run q = ring[(group - back) % kRing];
  std::uint64_t chunk = q.pieces / kPiecesPerChunk;
  Run before_last = q;
  std::size_t last_base = 0;
  for (std::size_t base = ring_base[(group - back) % kRing]; base < end; base += 64) {
    const Run before = q;
    step(q, masks_at(base), base);
    if (q.pieces / kPiecesPerChunk != chunk) {
      chunk = q.pieces / kPiecesPerChunk;
      before_last = before;
      last_base = base;
    }
  }
  State at_last = state_of(before_last, last_base);
  const BlockMasks m = masks_at(last_base);
  scan_block(at_last, result, m.word, m.cr, 64, last_base);
}

}  // namespace quiblton::counting::scan
