#pragma once

// The loop of the AVX2 and the NEON kernel over the bytes of a region, and
// the placing of CRs that the AVX-512 kernel's own loop shares with it,
// written once and compiled into each kernel's source with that source's
// flags. A kernel that runs the loop brings only the classification, a
// "classifier" C with:
//
//   C::Classes                    the classes of some bytes, or-ed, in
//                                 whatever form is cheapest to merge (a
//                                 vector register)
//   Classes C::nothing() const    the classes of no byte at all
//   std::uint64_t C::words(const std::uint8_t* at, Classes& seen) const
//                                 64 bytes at `at`: bit i set when byte i
//                                 is 0-9, A-Z or a-z; their classes or-ed
//                                 into `seen`
//   bool C::has_cr(Classes) const         some byte seen is a CR
//   bool C::has_mark(Classes) const       some byte seen is a 26
//   bool C::has_cr_or_mark(Classes) const
//   std::uint64_t C::cr(const std::uint8_t* at) const
//                                 64 bytes at `at`: bit i set when byte i
//                                 is a CR; asked only where CRs must be
//                                 placed to the byte
//   bool C::holds_cr(const std::uint8_t* at) const
//                                 cr(at) != 0, at less cost
//   C::CrSums                     CRs counted so far, in whatever form is
//                                 cheapest to add to (per byte place)
//   CrSums C::no_crs() const
//   std::uint64_t C::cr_block(const std::uint8_t* at, CrSums&) const
//                                 adds the CRs of the 64 bytes at `at`;
//                                 below 2^32, and nonzero when there is one
//   std::uint64_t C::take_crs(CrSums&) const
//                                 the CRs added, and the sums emptied;
//                                 asked at least every kFoldGroups groups
//
// Such a kernel's source defines its classifier and calls count() below with
// it (see avx2_kernel.cpp); the dispatch names the functions. The AVX-512
// kernel keeps the words in vector registers in a loop of its own and places
// its CRs with Carried, place_held_crs() and place_last_cr() below. The
// scalar kernel has its own loop: with its few registers it leaves a 26, and
// CRs where they are few, to memchr, and counts dense CRs with the words.
//
// Words first, CRs after. The word loop takes a stretch of 8 KiB with no
// test in it: per block the word starts (with the carry from the block
// before, popcount) and the classes or-ed. One test a stretch says whether
// it holds a CR or a 26; only then does a loop of its own read the stretch
// again, from the core's cache, for the CRs. The pieces between CRs follow
// from the distance between them, so a stretch without CR costs nothing
// more. A stretch with CRs is taken one of two ways, chosen by what the
// stretch before with CRs showed:
//
//  - the dense way, for text where most blocks hold a CR (CR LF prose): the
//    CRs are counted per byte place, and whether each block holds one is
//    all that is looked at. CRs in blocks at most two apart are less than
//    192 characters apart and cut nothing, so only around two blocks
//    without CR in a row (where a stretch of 253 characters may lie) are
//    they placed to the byte, with the first and the last CR of the region;
//    otherwise only the block of the last CR is kept, and the CR placed
//    when needed. Sixteen groups of four blocks are taken with no branch,
//    and taken again group by group where two such blocks lie in them;
//  - the sparse way, for text where many groups would be placed so (random
//    bytes: a block holds a CR about one time in five): each block is
//    tested for a CR, and the CRs of one that holds any placed as found.
//
// The loops are functions of their own, each over its own copies of the
// classifier and the state, so that the compiler keeps them in registers:
// none of them spills.
//
// Every function is static, and this header includes no header that brings
// code: each kernel's source gets its own copy, so no instruction of one
// kernel can reach code that runs before the processor check.

#include <cstddef>
#include <cstdint>

#include "counting/kernel.hpp"
#include "counting/text_rules.hpp"

namespace quiblton::counting::kernel_loop {

// Blocks per CR test in the dense way, and blocks per turn of the word loop.
inline constexpr std::size_t kGroupBlocks = 4;
inline constexpr std::size_t kGroup = kGroupBlocks * kBlock;

// Bytes whose words are counted before the loop asks whether they hold a CR
// or a 26: read again at once for the CRs, they are still in the core's
// first-level cache.
inline constexpr std::size_t kStretch = 8192;
inline constexpr std::size_t kStretchBlocks = kStretch / kBlock;
// The dense way is left when a quarter of a stretch's groups had to be
// placed to the byte, and taken again when the stretch held a CR for every
// two blocks or more (CR LF prose holds about one a block, random bytes one
// for four).
inline constexpr std::size_t kLeaveDense = kStretchBlocks / kGroupBlocks / 4;
inline constexpr std::size_t kDenseCrs = kStretchBlocks / 2;
static_assert(kLeaveDense > 0);
// Groups whose CRs are summed before the sums are taken: at most two a byte
// place per block, eight per group.
inline constexpr std::size_t kFoldGroups = 16;
static_assert(kFoldGroups * kGroupBlocks * 2 < 256);

static inline std::uint64_t bit_count(std::uint64_t x) {
  return static_cast<std::uint64_t>(__builtin_popcountll(x));
}

// The word starts of a region, and whether the byte before the next block
// is a word character.
struct Words {
  std::uint64_t starts = 0;
  std::uint64_t before = 0;  // bit 63: the word bit of the byte before
};

[[gnu::always_inline]] static inline void add_words(Words& w, std::uint64_t word) {
  w.starts += bit_count(word & ~((word << 1) | (w.before >> 63)));
  w.before = word;
}

// The same for four blocks in a row. On x86-64 the words shifted by one
// with the bit before them come from a chain of add-with-carry, the carry
// out of each the top bit of the one before: one instruction a block where
// the shift, the carry's shift and the or take three.
[[gnu::always_inline]] static inline void add_four_words(Words& w, std::uint64_t w0,
                                                         std::uint64_t w1, std::uint64_t w2,
                                                         std::uint64_t w3) {
#if defined(__x86_64__) && defined(__GNUC__)
  std::uint64_t s0 = w0, s1 = w1, s2 = w2, s3 = w3;
  __asm__(
      "bt $63, %[before]\n\t"
      "adc %[s0], %[s0]\n\t"
      "adc %[s1], %[s1]\n\t"
      "adc %[s2], %[s2]\n\t"
      "adc %[s3], %[s3]"
      : [s0] "+r"(s0), [s1] "+r"(s1), [s2] "+r"(s2), [s3] "+r"(s3)
      : [before] "r"(w.before)
      : "cc");
  w.starts += bit_count(w0 & ~s0) + bit_count(w1 & ~s1) + bit_count(w2 & ~s2) + bit_count(w3 & ~s3);
  w.before = w3;
#else
  add_words(w, w0);
  add_words(w, w1);
  add_words(w, w2);
  add_words(w, w3);
#endif
}

// The CRs of a region found so far, and where the last lies.
struct Carried {
  std::uint64_t cr_count = 0;   // CRs counted outside the classifier's sums
  std::uint64_t cr_pieces = 0;  // the cuts before CRs, here; the CRs are added at the end
  std::uint64_t first_cr = kNoCrYet;
  // A CR before the first byte, at offset -1 (kNoCrYet): a piece that
  // begins at byte 0. Up to date only when last_cr_placed; otherwise the
  // last CR is somewhere in block last_cr_block.
  std::uint64_t last_cr = kNoCrYet;
  bool last_cr_placed = true;
  std::uint64_t last_cr_block = 0;
  // Blocks without CR just before the next block, counted up to
  // kEmptyBlocksForCut (empty_after()).
  std::uint64_t empty_run = kEmptyBlocksForCut;
};

// The blocks without CR in a row after `blocks` more without CR, as
// Carried::empty_run counts them.
static inline std::uint64_t empty_after(std::uint64_t run, std::uint64_t blocks) {
  return run + blocks < kEmptyBlocksForCut ? run + blocks : kEmptyBlocksForCut;
}

// The lowest and the highest bit set in x; some value when x is 0, which
// the callers discard.
static inline std::uint64_t lowest(std::uint64_t x) {
  return static_cast<std::uint64_t>(__builtin_ctzll(x | (std::uint64_t{1} << 63)));
}
static inline std::uint64_t highest(std::uint64_t x) {
  return 63 - static_cast<std::uint64_t>(__builtin_clzll(x | 1));
}

// The last CR placed to the byte, from the block that holds it.
template <class Classifier>
static inline void place_last_cr(const Classifier& k, Carried& c, const std::uint8_t* bytes) {
  if (c.last_cr_placed) return;
  c.last_cr = c.last_cr_block * kBlock + highest(k.cr(bytes + c.last_cr_block * kBlock));
  c.last_cr_placed = true;
}

// The CRs of one block at `base`, cr their mask, placed to the byte (the
// last CR before them placed already). CRs in a block are less than 64
// apart and end one piece each; only the stretch before its first CR can
// be cut.
static inline void place_crs(Carried& c, std::uint64_t cr, std::uint64_t base) {
  if (cr == 0) return;
  const std::uint64_t first = base + lowest(cr);
  if (c.first_cr == kNoCrYet) c.first_cr = first;
  c.cr_pieces += cuts_before_cr(first - c.last_cr);
  c.last_cr = base + highest(cr);
  c.last_cr_block = base / kBlock;
}

// Whether two blocks without CR lie in a row among the c.empty_run blocks
// before and the blocks that follow, of which bit b of `empty` says that
// block b holds none: whether a cut may lie among them. This test and the
// dense way's pairs of blocks are written for two.
static_assert(kEmptyBlocksForCut == 2);
static inline bool two_empty_in_a_row(const Carried& c, std::uint64_t empty) {
  // Bits 0 and 1 the two blocks before these (0b00, 0b10, 0b11 for a run of
  // 0, 1, 2), then theirs. Not a table: the compiler would build it on the
  // stack every time.
  const std::uint64_t around = (empty << 2) | (c.empty_run + std::uint64_t{c.empty_run != 0});
  return (around & (around >> 1)) != 0;
}

// The CRs of the blocks at `base` (of the region at `bytes`) with bit b of
// `held` set, placed to the byte.
template <class Classifier>
static inline void place_held_crs(const Classifier& k, Carried& c, const std::uint8_t* bytes,
                                  std::uint64_t base, std::uint64_t held) {
  place_last_cr(k, c, bytes);
  for (; held != 0; held &= held - 1) {
    const std::uint64_t at = base + lowest(held) * kBlock;
    place_crs(c, k.cr(bytes + at), at);
  }
}

// One block at `base` of the region at `bytes`, its CRs counted and placed
// to the byte; `at` holds its bytes (a copy, for the last few of a region).
template <class Classifier>
static inline void add_block_crs(const Classifier& k, Carried& c, const std::uint8_t* bytes,
                                 const std::uint8_t* at, std::uint64_t base) {
  const std::uint64_t cr = k.cr(at);
  if (cr == 0) {
    c.empty_run = empty_after(c.empty_run, 1);
    return;
  }
  place_last_cr(k, c, bytes);
  place_crs(c, cr, base);
  c.cr_count += bit_count(cr);
  c.empty_run = 0;
}

// The words of `blocks` blocks at `at`; their classes, or-ed.
template <class Classifier>
[[gnu::always_inline]] static inline typename Classifier::Classes word_blocks(
    const Classifier& k, Words& w, const std::uint8_t* at, std::size_t blocks) {
  typename Classifier::Classes seen = k.nothing();
  std::size_t b = 0;
  for (; b + kGroupBlocks <= blocks; b += kGroupBlocks) {
    const std::uint8_t* group = at + b * kBlock;
    const std::uint64_t w0 = k.words(group, seen);
    const std::uint64_t w1 = k.words(group + kBlock, seen);
    const std::uint64_t w2 = k.words(group + 2 * kBlock, seen);
    const std::uint64_t w3 = k.words(group + 3 * kBlock, seen);
    add_four_words(w, w0, w1, w2, w3);
  }
  for (; b < blocks; ++b) add_words(w, k.words(at + b * kBlock, seen));
  return seen;
}

// The leading and the trailing zeros of x, 64 for 0: one instruction with
// LZCNT and BMI (x86) or CLZ and RBIT (Arm).
[[gnu::always_inline]] static inline std::uint64_t leading_zeros(std::uint64_t x) {
#if defined(__LZCNT__)
  return __builtin_ia32_lzcnt_u64(x);
#else
  return x == 0 ? 64 : static_cast<std::uint64_t>(__builtin_clzll(x));
#endif
}
[[gnu::always_inline]] static inline std::uint64_t trailing_zeros(std::uint64_t x) {
#if defined(__BMI__)
  return __builtin_ia32_tzcnt_u64(x);
#else
  return x == 0 ? 64 : static_cast<std::uint64_t>(__builtin_ctzll(x));
#endif
}

// The cuts before a CR `distance` characters after the CR before it (or
// after the region's start, at -1): cuts_before_cr(distance), with a
// multiply for the division by 253 up to 64 KiB, where it is exact.
inline constexpr std::uint64_t kCutMultiplier = 66314;  // 2^24 / 253, rounded up
inline constexpr std::uint64_t kCutExact = std::uint64_t{1} << 16;
static consteval bool cut_multiplier_is_exact() {
  for (std::uint64_t x = 0; x < kCutExact; ++x) {
    if (((x * kCutMultiplier) >> 24) != x / kPieceLength) return false;
  }
  return true;
}
static_assert(cut_multiplier_is_exact());
[[gnu::always_inline]] static inline std::uint64_t cuts_over(std::uint64_t distance) {
  if (distance > kCutExact) [[unlikely]]
    return cuts_before_cr(distance);
  return ((distance - 1) * kCutMultiplier) >> 24;
}

// Where the dense way stands between groups. The blocks are tested by pairs
// in a row: h + h' - 1 is negative (bit 63 set) only when neither of two
// blocks holds a CR, h and h' being below 2^32 and nonzero for a block that
// holds one.
struct DenseState {
  std::uint64_t before;  // the last block's h
  std::uint64_t gap;     // bit 63 set: the next group is placed whatever it holds
  // The first block of the group whose block 2 or 3 holds the last CR, when
  // it is not placed; block3 nonzero when block 3 holds one.
  std::uint64_t last_group;
  std::uint64_t last_group_block3;

  std::uint64_t last_cr_block() const { return last_group + (last_group_block3 != 0 ? 3 : 2); }
};

// The groups from `base` to `end` one at a time, each placed to the byte
// where two blocks without CR lie in a row around it. The groups placed.
template <class Classifier>
static std::size_t place_dense_groups(const Classifier& k, Carried& c, DenseState& d,
                                      const std::uint8_t* bytes, std::size_t base,
                                      std::size_t end) {
  std::size_t placed = 0;
  typename Classifier::CrSums sums = k.no_crs();
  for (; base < end; base += kGroup) {
    const std::uint8_t* group = bytes + base;
    const std::uint64_t h0 = k.cr_block(group, sums);
    const std::uint64_t h1 = k.cr_block(group + kBlock, sums);
    const std::uint64_t h2 = k.cr_block(group + 2 * kBlock, sums);
    const std::uint64_t h3 = k.cr_block(group + 3 * kBlock, sums);
    const std::uint64_t last_two = h2 + h3 - 1;
    if (static_cast<std::int64_t>(d.gap | (d.before + h0 - 1) | (h0 + h1 - 1) | (h1 + h2 - 1) |
                                  last_two) >= 0) {
      d.last_group = base / kBlock;
      d.last_group_block3 = h3;
      c.last_cr_placed = false;
    } else {
      const std::uint64_t held = std::uint64_t{h0 != 0} | std::uint64_t{h1 != 0} << 1 |
                                 std::uint64_t{h2 != 0} << 2 | std::uint64_t{h3 != 0} << 3;
      if (held != 0) {
        c.last_cr_block = d.last_cr_block();
        place_held_crs(k, c, bytes, base, held);
        ++placed;
      }
    }
    d.gap = last_two;
    d.before = h3;
  }
  c.cr_count += k.take_crs(sums);
  return placed;
}

// The CRs of the blocks from `base` on, `blocks` of them, taken the dense
// way, groups of four blocks at a time and sixteen groups to a batch; any
// blocks after the last whole group are placed one by one. Whether the
// next stretch is to be taken so too.
template <class Classifier>
[[gnu::noinline]] static bool dense_crs(const Classifier& classifier, Carried& carried,
                                        const std::uint8_t* bytes, std::size_t base,
                                        std::size_t blocks) {
  const Classifier k = classifier;
  Carried c = carried;
  DenseState d{c.empty_run == 0 ? 1U : 0U,
               c.empty_run == kEmptyBlocksForCut || c.first_cr == kNoCrYet ? ~std::uint64_t{0} : 0,
               c.last_cr_block - 3, 1};
  const std::size_t end = base + blocks / kGroupBlocks * kGroup;
  std::size_t placed = 0;
  while (base < end) {
    const std::size_t batch_end =
        end - base > kFoldGroups * kGroup ? base + kFoldGroups * kGroup : end;
    // The batch with no branch: where no two blocks without CR lie in a
    // row, which CR LF text never has, nothing is placed and the last CR
    // is in the last group. Otherwise it is taken again group by group.
    typename Classifier::CrSums sums = k.no_crs();
    std::uint64_t gap = d.gap;
    std::uint64_t before = d.before;
    std::uint64_t last_two = 0;
    std::uint64_t block3 = 0;
    for (std::size_t at = base; at < batch_end; at += kGroup) {
      const std::uint8_t* group = bytes + at;
      const std::uint64_t h0 = k.cr_block(group, sums);
      const std::uint64_t h1 = k.cr_block(group + kBlock, sums);
      const std::uint64_t h2 = k.cr_block(group + 2 * kBlock, sums);
      const std::uint64_t h3 = k.cr_block(group + 3 * kBlock, sums);
      last_two = h2 + h3 - 1;
      gap |= (before + h0 - 1) | (h0 + h1 - 1) | (h1 + h2 - 1) | last_two;
      before = h3;
      block3 = h3;
    }
    if (static_cast<std::int64_t>(gap) >= 0) [[likely]] {
      c.cr_count += k.take_crs(sums);
      d = DenseState{before, last_two, (batch_end - kGroup) / kBlock, block3};
      c.last_cr_placed = false;
    } else {
      placed += place_dense_groups(k, c, d, bytes, base, batch_end);
    }
    base = batch_end;
  }
  c.empty_run = d.before != 0 ? 0 : static_cast<std::int64_t>(d.gap) < 0 ? kEmptyBlocksForCut : 1;
  if (!c.last_cr_placed) c.last_cr_block = d.last_cr_block();
  for (std::size_t b = 0; b < blocks % kGroupBlocks; ++b, base += kBlock) {
    add_block_crs(k, c, bytes, bytes + base, base);
  }
  carried = c;
  return placed < kLeaveDense;
}

// The CRs of the blocks from `base` on, `blocks` of them, taken the sparse
// way: a block at a time, tested for a CR first and placed to the byte when
// it holds one. Whether the next stretch is to be taken the dense way.
template <class Classifier>
[[gnu::noinline]] static bool sparse_crs(const Classifier& classifier, Carried& carried,
                                         const std::uint8_t* bytes, std::size_t base,
                                         std::size_t blocks) {
  const Classifier k = classifier;
  Carried c = carried;
  // Taken only after a stretch with CRs placed: the first CR of the region
  // is found, and the last is placed here.
  place_last_cr(k, c, bytes);
  const std::uint64_t crs_before = c.cr_count;
  const std::size_t end = base + blocks * kBlock;
  for (; base < end; base += kBlock) {
    if (k.holds_cr(bytes + base)) {
      // CRs in a block are less than 64 apart: only the stretch before the
      // first can be cut.
      const std::uint64_t cr = k.cr(bytes + base);
      c.cr_pieces += cuts_over(base + trailing_zeros(cr) - c.last_cr);
      c.cr_count += bit_count(cr);
      c.last_cr = base + kBlock - 1 - leading_zeros(cr);
    }
  }
  // Entering the dense way, two blocks without CR may lie just before.
  c.empty_run = kEmptyBlocksForCut;
  carried = c;
  return c.cr_count - crs_before >= kDenseCrs;
}

// Counts bytes[0, size): the word starts, and with kCrs the CRs, their
// pieces and where the first and the last lie. With find_mark, a 26 among
// the bytes stops the count, which says so.
template <bool kCrs, class Classifier>
static inline KernelResult count(const Classifier& k, const std::uint8_t* bytes, std::size_t size,
                                 bool find_mark, KernelTally& tally) {
  Words w;
  Carried c;
  bool dense = true;
  const std::size_t whole = size / kBlock * kBlock;
  for (std::size_t base = 0; base < whole; base += kStretch) {
    const std::size_t blocks = (whole - base > kStretch ? kStretch : whole - base) / kBlock;
    const typename Classifier::Classes seen = word_blocks(k, w, bytes + base, blocks);
    if constexpr (kCrs) {
      if (k.has_cr_or_mark(seen)) {
        if (find_mark && k.has_mark(seen)) return KernelResult::holds_mark;
        if (k.has_cr(seen)) {
          dense =
              dense ? dense_crs(k, c, bytes, base, blocks) : sparse_crs(k, c, bytes, base, blocks);
          continue;
        }
      }
      c.empty_run = empty_after(c.empty_run, blocks);
    } else {
      if (find_mark && k.has_mark(seen)) return KernelResult::holds_mark;
    }
  }
  if (whole < size) {
    // Byte 0 is no word character, no CR and no 26: the padding counts
    // nothing.
    alignas(64) std::uint8_t tail[kBlock] = {};
    for (std::size_t i = 0; whole + i < size; ++i) tail[i] = bytes[whole + i];
    const typename Classifier::Classes seen = word_blocks(k, w, tail, 1);
    if (find_mark && k.has_mark(seen)) return KernelResult::holds_mark;
    if constexpr (kCrs) {
      if (k.has_cr(seen)) add_block_crs(k, c, bytes, tail, whole);
    }
  }
  tally.word_starts = w.starts;
  if constexpr (kCrs) {
    place_last_cr(k, c, bytes);
    tally.cr_count = c.cr_count;
    tally.cr_pieces = c.cr_count + c.cr_pieces;
    tally.first_cr = c.first_cr;
    tally.last_cr = c.last_cr;
  }
  return KernelResult::counted;
}

}  // namespace quiblton::counting::kernel_loop
