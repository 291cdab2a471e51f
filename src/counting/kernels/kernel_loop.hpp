#pragma once

// The loop every kernel runs over the bytes of a region, written once and
// compiled into each kernel's source with that source's flags. A kernel
// brings only the classification of 64 bytes, a "classifier" C with:
//
//   C::Flags                      what a block says about CR and 26, in
//                                 whatever form is cheapest to merge (a
//                                 vector register, a word of bits)
//   C::Block { std::uint64_t word; C::Flags flags; }
//   Block C::classify(const std::uint8_t* at) const
//                                 64 bytes at `at`: bit i of `word` is set
//                                 when byte i is 0-9, A-Z or a-z
//   Flags C::none() const         flags of no byte at all
//   Flags C::merge(Flags, Flags) const
//   bool C::has_cr(Flags) const   some byte of the blocks merged is a CR
//   bool C::has_mark(Flags) const some byte of the blocks merged is a 26
//   std::uint64_t C::cr(const std::uint8_t* at) const
//                                 64 bytes at `at`: bit i set when byte i
//                                 is a CR; asked only where CRs must be
//                                 placed to the byte
//   C::CrSums                     CRs counted so far, in whatever form is
//                                 cheapest to add to (per byte place)
//   CrSums C::no_crs() const
//   std::uint64_t C::cr_block(const std::uint8_t* at, CrSums&) const
//                                 adds the CRs of the 64 bytes at `at`;
//                                 nonzero when there is one
//   std::uint64_t C::take_crs(CrSums&) const
//                                 the CRs added, and the sums emptied;
//                                 asked at least every kFoldGroups groups
//
// A vector kernel's source defines its classifier and calls count() below
// with it (see avx2_kernel.cpp); the dispatch names the function. The scalar
// kernel has its own loop: with its few registers it leaves a 26, and CRs
// where they are few, to memchr, and counts dense CRs with the words.
//
// Per block only the word work runs (word starts with the carry from the
// block before, popcount) and the flags are merged. The CR work runs only
// for groups of blocks that hold a CR: the pieces between CRs follow from
// the distance between them, so a stretch without CR costs nothing here.
// Such a group is taken one of two ways, chosen for a stretch of groups by
// what the stretch before showed:
//
//  - the dense way, for text where most blocks hold a CR (CR LF prose): the
//    CRs are counted, and whether each block holds one is all that is
//    looked at. CRs in blocks at most two apart are less than 192
//    characters apart and cut nothing, so only around two blocks without CR
//    in a row (where a stretch of 253 characters may lie) are they placed to
//    the byte, with the first and the last CR of the region;
//  - the sparse way, for text where many groups hold a CR but few blocks do
//    (random bytes: a block holds one about one time in five), where the
//    dense way would place most groups after counting them: pairs of blocks
//    are tested for a CR, and the CRs of a pair that holds one are placed as
//    found.
//
// Every function is static, and this header includes no header that brings
// code: each kernel's source gets its own copy, so no instruction of one
// kernel can reach code that runs before the processor check.

#include <cstddef>
#include <cstdint>

#include "counting/kernel.hpp"
#include "counting/text_rules.hpp"

namespace quiblton::counting::kernel_loop {

inline constexpr std::size_t kBlock = 64;
// Blocks per CR test: on CR LF text nearly every group holds a CR and on LF
// text none does, so the test is predictable either way.
inline constexpr std::size_t kGroupBlocks = 4;

static inline std::uint64_t bit_count(std::uint64_t x) {
  return static_cast<std::uint64_t>(__builtin_popcountll(x));
}

// Bytes after which the loop chooses again how to take the CRs, by what it
// found in the stretch before: it leaves the dense way when a quarter of
// the groups had to be placed to the byte there, and takes it again when
// fewer than one in sixteen pairs of blocks held no CR.
inline constexpr std::size_t kStretch = 16384;
inline constexpr std::size_t kLeaveDense = kStretch / (kGroupBlocks * kBlock) / 4;
inline constexpr std::size_t kLeaveSparse = kStretch / (2 * kBlock) / 16;
static_assert(kLeaveDense > 0, "the sparse way comes after CRs were placed");
// Groups whose CRs are summed before the sums are taken: at most two a
// byte place per block.
inline constexpr std::size_t kFoldGroups = 31;

struct Carried {
  std::uint64_t word_starts = 0;
  std::uint64_t last_is_word = 0;  // the carry into the next block
  std::uint64_t cr_count = 0;      // CRs counted outside the classifier's sums
  std::uint64_t cr_pieces = 0;     // the cuts before CRs, here; the CRs are added at the end
  std::uint64_t first_cr = ~std::uint64_t{0};  // none yet
  // A CR before the first byte, at offset -1: a piece that begins at byte 0.
  // Up to date only when last_cr_placed; otherwise the last CR is somewhere
  // in block last_cr_block.
  std::uint64_t last_cr = ~std::uint64_t{0};
  bool last_cr_placed = true;
  std::uint64_t last_cr_block = 0;
  // Blocks without CR just before the next block, counted up to 2.
  std::uint64_t empty_run = 2;
};

[[gnu::always_inline]] static inline void add_words(Carried& c, std::uint64_t word) {
  c.word_starts += bit_count(word & ~((word << 1) | c.last_is_word));
  c.last_is_word = word >> 63;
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
  if (c.first_cr == ~std::uint64_t{0}) c.first_cr = first;
  c.cr_pieces += cuts_before_cr(first - c.last_cr);
  c.last_cr = base + highest(cr);
  c.last_cr_block = base / kBlock;
}

// Whether two blocks without CR lie in a row among the c.empty_run blocks
// before and the blocks that follow, of which bit b of `empty` says that
// block b holds none.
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

// The CRs of a group of blocks at `base` that holds one; held[b] nonzero
// when block b does. They are counted already. Whether they were placed to
// the byte.
template <class Classifier>
[[gnu::always_inline]] static inline bool add_group_crs(const Classifier& k, Carried& c,
                                                        const std::uint8_t* bytes,
                                                        std::uint64_t base,
                                                        const std::uint64_t (&held)[kGroupBlocks]) {
  std::uint64_t empty = 0;
  for (std::size_t b = 0; b < kGroupBlocks; ++b) empty |= std::uint64_t{held[b] == 0} << b;
  const bool placed = c.first_cr == ~std::uint64_t{0} || two_empty_in_a_row(c, empty);
  c.empty_run = held[3] != 0 ? 0 : held[2] != 0 ? 1 : 2;
  if (!placed) [[likely]] {
    // No two blocks without CR in a row: block 2 or block 3 holds the last.
    c.last_cr_block = base / kBlock + (held[3] != 0 ? 3 : 2);
    c.last_cr_placed = false;
    return false;
  }
  place_held_crs(k, c, bytes, base, ~empty & ((std::uint64_t{1} << kGroupBlocks) - 1));
  return true;
}

// test != 0 ? if_set : if_zero, as a conditional move: compilers like to
// branch here, and where CRs are sparse whether a block holds one is as good
// as random.
[[gnu::always_inline]] static inline std::uint64_t select_unless_zero(std::uint64_t test,
                                                                      std::uint64_t if_set,
                                                                      std::uint64_t if_zero) {
#if defined(__x86_64__) && defined(__GNUC__)
  __asm__("test %1, %1\n\tcmovnz %2, %0" : "+r"(if_zero) : "r"(test), "r"(if_set) : "cc");
  return if_zero;
#else
  const std::uint64_t set = 0 - static_cast<std::uint64_t>(test != 0);
  return if_zero ^ ((if_zero ^ if_set) & set);
#endif
}

// The CRs of the pair of blocks at `base`, m0 and m1 their masks, that holds
// one, placed and counted, the last CR before them placed already and the
// first of the region found. CRs in two blocks are less than 128 apart: only
// the stretch before the first can be cut.
[[gnu::always_inline]] static inline void add_pair_crs(Carried& c, std::uint64_t base,
                                                       std::uint64_t m0, std::uint64_t m1) {
  const std::uint64_t first = base + select_unless_zero(m0, lowest(m0), kBlock + lowest(m1));
  const std::uint64_t last = base + select_unless_zero(m1, kBlock + highest(m1), highest(m0));
  if (first - c.last_cr > std::uint64_t{kPieceLength}) [[unlikely]]
    c.cr_pieces += cuts_before_cr(first - c.last_cr);
  c.cr_count += bit_count(m0) + bit_count(m1);
  c.last_cr = last;
}

// The bytes at `at` read again from memory: the compiler would otherwise keep
// the group's bytes in registers for the CR work, and spill the loop's
// state to make room.
[[gnu::always_inline]] static inline const std::uint8_t* reread(const std::uint8_t* at) {
#if defined(__GNUC__)
  __asm__("" : "+r"(at));
#endif
  return at;
}

// One block at `at`, which is offset `base` of the region at `bytes` (a
// copy of it for the last few bytes).
template <class Classifier>
[[gnu::always_inline]] static inline typename Classifier::Flags block(const Classifier& k,
                                                                      Carried& c,
                                                                      const std::uint8_t* bytes,
                                                                      const std::uint8_t* at,
                                                                      std::uint64_t base) {
  const typename Classifier::Block b = k.classify(at);
  add_words(c, b.word);
  if (k.has_cr(b.flags)) {
    const std::uint64_t cr = k.cr(at);
    place_last_cr(k, c, bytes);
    place_crs(c, cr, base);
    c.cr_count += bit_count(cr);
    c.empty_run = 0;
  } else {
    c.empty_run = c.empty_run < 2 ? c.empty_run + 1 : 2;
  }
  return b.flags;
}

// The groups from `base` to `end` taken the dense way, their flags merged
// into `seen`. Whether the next stretch is to be taken so too.
template <class Classifier>
[[gnu::always_inline]] static inline bool dense_groups(const Classifier& k, Carried& c,
                                                       const std::uint8_t* bytes, std::size_t base,
                                                       std::size_t end,
                                                       typename Classifier::Flags& seen) {
  typename Classifier::CrSums sums = k.no_crs();
  std::size_t placed = 0;
  std::size_t groups = 0;  // groups added to the sums since they were taken
  for (; base < end; base += kGroupBlocks * kBlock) {
    typename Classifier::Flags flags = k.none();
    for (std::size_t b = 0; b < kGroupBlocks * kBlock; b += kBlock) {
      const typename Classifier::Block classes = k.classify(bytes + base + b);
      add_words(c, classes.word);
      flags = k.merge(flags, classes.flags);
    }
    if (k.has_cr(flags)) {
      const std::uint8_t* group = reread(bytes + base);
      std::uint64_t held[kGroupBlocks];
      for (std::size_t b = 0; b < kGroupBlocks; ++b) held[b] = k.cr_block(group + b * kBlock, sums);
      if (++groups == kFoldGroups) [[unlikely]] {
        c.cr_count += k.take_crs(sums);
        groups = 0;
      }
      placed += std::size_t{add_group_crs(k, c, bytes, base, held)};
    } else {
      c.empty_run = 2;
    }
    seen = k.merge(seen, flags);
  }
  c.cr_count += k.take_crs(sums);
  return placed < kLeaveDense;
}

// The groups from `base` to `end` taken the sparse way, their flags merged
// into `seen`. Whether the next stretch is to be taken the dense way.
template <class Classifier>
[[gnu::always_inline]] static inline bool sparse_groups(const Classifier& k, Carried& c,
                                                        const std::uint8_t* bytes, std::size_t base,
                                                        std::size_t end,
                                                        typename Classifier::Flags& seen) {
  // Taken only after a stretch with CRs placed: the first CR of the region
  // is found, and the last is placed here.
  place_last_cr(k, c, bytes);
  std::size_t bare = 0;  // pairs of blocks without CR
  for (; base < end; base += 2 * kBlock) {
    const typename Classifier::Block one = k.classify(bytes + base);
    add_words(c, one.word);
    const typename Classifier::Block two = k.classify(bytes + base + kBlock);
    add_words(c, two.word);
    const typename Classifier::Flags flags = k.merge(one.flags, two.flags);
    if (k.has_cr(flags)) {
      const std::uint8_t* pair = reread(bytes + base);
      add_pair_crs(c, base, k.cr(pair), k.cr(pair + kBlock));
    } else {
      ++bare;
    }
    seen = k.merge(seen, flags);
  }
  // Entering the dense loop, two blocks without CR may lie just before.
  c.empty_run = 2;
  return bare < kLeaveSparse;
}

// One stretch, the dense way or the sparse way. A function of its own for
// each: in one function the two loops share registers badly. It works on
// its own copies of the classifier, the state and the flags, which no store
// to memory can change: the compiler keeps them in registers.
template <bool kDense, class Classifier>
[[gnu::noinline]] static bool stretch(const Classifier& classifier, Carried& carried,
                                      const std::uint8_t* bytes, std::size_t base, std::size_t end,
                                      typename Classifier::Flags& seen) {
  const Classifier k = classifier;
  Carried c = carried;
  typename Classifier::Flags flags = k.none();
  const bool dense = kDense ? dense_groups(k, c, bytes, base, end, flags)
                            : sparse_groups(k, c, bytes, base, end, flags);
  carried = c;
  seen = k.merge(seen, flags);
  return dense;
}

template <class Classifier>
static inline KernelResult count(const Classifier& k, const std::uint8_t* bytes, std::size_t size,
                                 bool find_mark, KernelTally& tally) {
  Carried c;
  typename Classifier::Flags seen = k.none();
  const std::size_t whole = size / (kGroupBlocks * kBlock) * (kGroupBlocks * kBlock);
  bool dense = true;
  std::size_t base = 0;
  while (base < whole) {
    const std::size_t end = whole - base > kStretch ? base + kStretch : whole;
    dense = dense ? stretch<true>(k, c, bytes, base, end, seen)
                  : stretch<false>(k, c, bytes, base, end, seen);
    base = end;
  }
  base = whole;
  for (; base + kBlock <= size; base += kBlock) {
    seen = k.merge(seen, block(k, c, bytes, bytes + base, base));
  }
  if (base < size) {
    // Byte 0 is no word character, no CR and no 26: the padding counts
    // nothing.
    alignas(64) std::uint8_t tail[kBlock] = {};
    for (std::size_t i = 0; base + i < size; ++i) tail[i] = bytes[base + i];
    seen = k.merge(seen, block(k, c, bytes, tail, base));
  }
  if (find_mark && k.has_mark(seen)) return KernelResult::holds_mark;
  place_last_cr(k, c, bytes);
  tally.word_starts = c.word_starts;
  tally.cr_count = c.cr_count;
  tally.cr_pieces = tally.cr_count + c.cr_pieces;
  tally.first_cr = c.first_cr;
  tally.last_cr = c.last_cr;
  return KernelResult::counted;
}

}  // namespace quiblton::counting::kernel_loop
