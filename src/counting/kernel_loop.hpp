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
//                                 is a CR; asked only of blocks with a CR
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
  std::uint64_t cr_pieces = 0;
  std::uint64_t first_cr = ~std::uint64_t{0};
  // A CR before the first byte, at offset -1: a piece that begins at byte 0.
  std::uint64_t last_cr = ~std::uint64_t{0};
};

[[gnu::always_inline]] static inline void add_words(Carried& c, std::uint64_t word) {
  c.word_starts += bit_count(word & ~((word << 1) | c.last_is_word));
  c.last_is_word = word >> 63;
}

// The CRs of one block at `base`, with no branch on whether it has any: CRs
// within a block are less than 64 apart and end one piece each; before the
// block's first CR, a stretch of g characters since the last one makes
// (g - 1) / 253 cuts.
[[gnu::always_inline]] static inline void add_crs(Carried& c, std::uint64_t cr,
                                                  std::uint64_t base) {
  const bool any = cr != 0;
  const std::uint64_t first =
      base + static_cast<std::uint64_t>(__builtin_ctzll(cr | (std::uint64_t{1} << 63)));
  const std::uint64_t last = base + 63 - static_cast<std::uint64_t>(__builtin_clzll(cr | 1));
  const std::uint64_t cuts = (first - c.last_cr - 1) / static_cast<std::uint64_t>(kPieceLength);
  c.cr_count += bit_count(cr);
  c.cr_pieces += bit_count(cr) + (any ? cuts : 0);
  c.first_cr = any && first < c.first_cr ? first : c.first_cr;
  c.last_cr = any ? last : c.last_cr;
}

template <class Classifier>
[[gnu::always_inline]] static inline typename Classifier::Flags block(const Classifier& k,
                                                                      Carried& c,
                                                                      const std::uint8_t* at,
                                                                      std::uint64_t base) {
  const typename Classifier::Block b = k.classify(at);
  add_words(c, b.word);
  if (k.has_cr(b.flags)) add_crs(c, k.cr(at), base);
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
      for (std::size_t b = 0; b < kGroup; b += kBlock) add_crs(c, k.cr(bytes + base + b), base + b);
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
  tally.cr_pieces = c.cr_pieces;
  tally.first_cr = c.first_cr;
  tally.last_cr = c.last_cr;
  return KernelResult::counted;
}

}  // namespace quiblton::counting::kernel_loop
