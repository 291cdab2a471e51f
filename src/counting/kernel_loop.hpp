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
//                                 is a CR; asked only in groups of blocks
//                                 that hold one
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

struct Carried {
  std::uint64_t word_starts = 0;
  std::uint64_t last_is_word = 0;  // the carry into the next block
  std::uint64_t cr_count = 0;
  std::uint64_t cr_pieces = 0;  // the cuts before CRs, here; the CRs are added at the end
  std::uint64_t first_cr = ~std::uint64_t{0};
  // A CR before the first byte, at offset -1: a piece that begins at byte 0.
  std::uint64_t last_cr = ~std::uint64_t{0};
};

[[gnu::always_inline]] static inline void add_words(Carried& c, std::uint64_t word) {
  c.word_starts += bit_count(word & ~((word << 1) | c.last_is_word));
  c.last_is_word = word >> 63;
}

// test != 0 ? if_set : if_zero, as a conditional move: compilers like to
// branch here, and on CR LF text whether a block has a CR is as good as
// random.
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

// The lowest and the highest bit set in x; some value when x is 0, which
// the callers discard.
static inline std::uint64_t lowest(std::uint64_t x) {
  return static_cast<std::uint64_t>(__builtin_ctzll(x | (std::uint64_t{1} << 63)));
}
static inline std::uint64_t highest(std::uint64_t x) {
  return 63 - static_cast<std::uint64_t>(__builtin_clzll(x | 1));
}

// The CRs of one block at `base`. CRs in a block are less than 64 apart and
// end one piece each; before the block's first CR, a stretch of g characters
// since the last CR makes (g - 1) / 253 cuts, which needs g > 253: rare on
// text with CRs, so a branch.
[[gnu::always_inline]] static inline void add_crs(Carried& c, std::uint64_t cr,
                                                  std::uint64_t base) {
  // A block without CR stands for no stretch at all.
  const std::uint64_t first = select_unless_zero(cr, base + lowest(cr), c.last_cr);
  const std::uint64_t last = base + highest(cr);
  c.cr_pieces += cuts_before_cr(first - c.last_cr);
  c.cr_count += bit_count(cr);
  c.last_cr = select_unless_zero(cr, last, c.last_cr);
}

// The CRs of a group of four blocks at `base`, m0 to m3 their masks, that
// holds one. When one of the middle blocks has a CR, the CRs of the group are
// less than 192 apart, so only the stretch before the group's first CR can
// be cut; the group is taken whole. Otherwise a block at a time.
[[gnu::always_inline]] static inline void add_group_crs(Carried& c, std::uint64_t m0,
                                                        std::uint64_t m1, std::uint64_t m2,
                                                        std::uint64_t m3, std::uint64_t base) {
  if ((m1 | m2) == 0) [[unlikely]] {
    add_crs(c, m0, base);
    add_crs(c, m3, base + 3 * kBlock);
    return;
  }
  const std::uint64_t first =
      base +
      select_unless_zero(m0, lowest(m0),
                         select_unless_zero(m1, kBlock + lowest(m1), 2 * kBlock + lowest(m2)));
  const std::uint64_t last =
      base +
      select_unless_zero(m3, 3 * kBlock + highest(m3),
                         select_unless_zero(m2, 2 * kBlock + highest(m2), kBlock + highest(m1)));
  c.cr_pieces += cuts_before_cr(first - c.last_cr);
  c.cr_count += bit_count(m0) + bit_count(m1) + bit_count(m2) + bit_count(m3);
  c.last_cr = last;
}

// The offset of the first CR in `blocks` blocks at `at`, which hold one.
template <class Classifier>
static inline std::uint64_t first_cr(const Classifier& k, const std::uint8_t* at,
                                     std::size_t blocks) {
  for (std::size_t b = 0; b + 1 < blocks; ++b) {
    const std::uint64_t cr = k.cr(at + b * kBlock);
    if (cr != 0) return b * kBlock + static_cast<std::uint64_t>(__builtin_ctzll(cr));
  }
  return (blocks - 1) * kBlock +
         static_cast<std::uint64_t>(__builtin_ctzll(k.cr(at + (blocks - 1) * kBlock)));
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

template <class Classifier>
[[gnu::always_inline]] static inline typename Classifier::Flags block(const Classifier& k,
                                                                      Carried& c,
                                                                      const std::uint8_t* at,
                                                                      std::uint64_t base) {
  const typename Classifier::Block b = k.classify(at);
  add_words(c, b.word);
  if (k.has_cr(b.flags)) {
    if (c.cr_count == 0) c.first_cr = base + first_cr(k, at, 1);
    add_crs(c, k.cr(at), base);
  }
  return b.flags;
}

template <class Classifier>
static inline KernelResult count(const Classifier& k, const std::uint8_t* bytes, std::size_t size,
                                 bool find_mark, KernelTally& tally) {
  constexpr std::size_t kGroup = kBlock * kGroupBlocks;
  Carried c;
  typename Classifier::Flags seen = k.none();
  std::size_t base = 0;
  for (; base + kGroup <= size; base += kGroup) {
    typename Classifier::Flags flags = k.none();
    for (std::size_t b = 0; b < kGroup; b += kBlock) {
      const typename Classifier::Block classes = k.classify(bytes + base + b);
      add_words(c, classes.word);
      flags = k.merge(flags, classes.flags);
    }
    if (k.has_cr(flags)) {
      const std::uint8_t* group = reread(bytes + base);
      // Once per region.
      if (c.cr_count == 0) [[unlikely]]
        c.first_cr = base + first_cr(k, group, kGroupBlocks);
      add_group_crs(c, k.cr(group), k.cr(group + kBlock), k.cr(group + 2 * kBlock),
                    k.cr(group + 3 * kBlock), base);
    }
    seen = k.merge(seen, flags);
  }
  for (; base + kBlock <= size; base += kBlock) {
    seen = k.merge(seen, block(k, c, bytes + base, base));
  }
  if (base < size) {
    // Byte 0 is no word character, no CR and no 26: the padding counts
    // nothing.
    alignas(64) std::uint8_t tail[kBlock] = {};
    for (std::size_t i = 0; base + i < size; ++i) tail[i] = bytes[base + i];
    seen = k.merge(seen, block(k, c, tail, base));
  }
  if (find_mark && k.has_mark(seen)) return KernelResult::holds_mark;
  tally.word_starts = c.word_starts;
  tally.cr_count = c.cr_count;
  tally.cr_pieces = c.cr_count + c.cr_pieces;
  tally.first_cr = c.first_cr;
  tally.last_cr = c.last_cr;
  return KernelResult::counted;
}

}  // namespace quiblton::counting::kernel_loop
