#pragma once

#include <cstdint>
#include <cstring>

#include "counting/kernels/scalar_blocks.hpp"
#include "counting/text_rules.hpp"

// The scalar kernel's pass over the blocks of a region where there is no
// SSE2: eight bytes at a time in a 64-bit word (SWAR).
namespace quiblton::counting::scalar {

// Bit 7 of each byte of x (bytes below 128) set when the byte is in lo..hi.
// Adding 128 - lo sets bit 7 from lo up, adding 127 - hi from above hi, and
// neither sum carries out of its byte; the first sum is the larger, so its
// bit 7 is set wherever the second's is, and an exclusive or leaves lo..hi.
static constexpr std::uint64_t in_range(std::uint64_t x, std::uint8_t lo, std::uint8_t hi) {
  return (x + kOnes * (0x80U - lo)) ^ (x + kOnes * (0x7FU - hi));
}

// Bit 7 of each byte set when the byte is 0-9, A-Z or a-z, from x = v with
// bit 7 of each byte cleared and low = the bytes of v below 128 (bit 7 set).
// Or-ing 0x20 folds A-Z onto a-z and nothing else into it.
static inline std::uint64_t word_bits(std::uint64_t x, std::uint64_t low) {
  return (in_range(x, '0', '9') | in_range(x | (kOnes * 0x20U), 'a', 'z')) & low;
}

// What one block of 64 bytes holds.
struct Block {
  std::uint64_t starts = 0;  // runs of word characters begun in it
  std::uint64_t crs = 0;     // CRs, when asked for
  std::uint64_t high = 0;    // nonzero when a byte is 128 or more
};

// The runs of word characters begun in 64 bytes at `at`, and with kCrs its
// CRs; `carry` (bit 0) says whether the byte before them is a word
// character, and is left saying it of their last. The flags of the bytes
// are gathered without a multiply: that of byte i of word j goes to bit
// 8i + j, so the flag of the byte before is 8 bits lower, or for byte 0 of
// word j bit j - 1 of the top byte. The CRs are counted in each byte's
// place, at most 8 there, and summed once for the block.
//
// kAscii: the bytes are taken to be below 128, which spares clearing and
// testing bit 7 of each. When `high` says some was not, the block counts
// nothing and `carry` is left as it was.
template <bool kCrs, bool kAscii>
[[gnu::always_inline]] static inline Block block(const std::uint8_t* at, std::uint64_t& carry) {
  std::uint64_t flags = 0;
  std::uint64_t others = 0;
  std::uint64_t high = 0;
  for (unsigned j = 0; j < kBlock / 8; ++j) {
    const std::uint64_t v = load(at + 8 * j);
    const std::uint64_t x = kAscii ? v : v & kLow7;
    const std::uint64_t low = kAscii ? kHigh : ~v & kHigh;
    high |= v;
    // Each word's flags come in at bit 7 of the bytes and move down one
    // place with each word after it: one constant, where shifting each by
    // its own distance asks the compiler for a mask of its own for each.
    flags = (flags >> 1) | word_bits(x, low);
    // Bit 7 of (x ^ CR) + 127 is clear in the CRs' places and set in the
    // others; with any bytes, or-ing v sets it in 141's place too. The other
    // places are counted, one shift and mask fewer than for the CRs.
    if constexpr (kCrs) {
      others += ((((x ^ (kOnes * kCarriageReturn)) + kLow7) | (kAscii ? 0 : v)) >> 7) & kOnes;
    }
  }
  const std::uint64_t before = (flags << 8) | ((flags >> 55) & 0xFE) | carry;
  Block b;
  b.high = high & kHigh;
  if (kAscii && b.high != 0) return b;
  carry = flags >> 63;
  b.starts = bit_count(flags & ~before);
  if constexpr (kCrs) b.crs = kBlock - ((others * kOnes) >> 56);
  return b;
}

// Calls add(block) for each block of 64 bytes in bytes[0, size), the last
// one padded with 0: byte 0 is no word character and no CR, so the padding
// counts nothing. A block is read as ASCII first; one that is not is read
// again as any bytes, and so are those after it until one is ASCII, so that
// a text in another script is not read twice.
template <bool kCrs, class Add>
[[gnu::always_inline]] static inline void blocks(const std::uint8_t* bytes, std::size_t size,
                                                 Add add) {
  std::uint64_t carry = 0;
  std::size_t at = 0;
  while (at + kBlock <= size) {
    const Block b = block<kCrs, true>(bytes + at, carry);
    if (b.high == 0) [[likely]] {
      add(b);
      at += kBlock;
      continue;
    }
    for (bool high = true; high && at + kBlock <= size; at += kBlock) {
      const Block h = block<kCrs, false>(bytes + at, carry);
      add(h);
      high = h.high != 0;
    }
  }
  if (at < size) {
    std::uint8_t tail[kBlock] = {};
    std::memcpy(tail, bytes + at, size - at);
    add(block<kCrs, false>(tail, carry));
  }
}

// The sums from the blocks' own counts.
template <bool kCrs, class Gap>
[[gnu::always_inline]] static inline Sums each_block(const std::uint8_t* bytes, std::size_t size,
                                                     Gap gap) {
  Sums sums;
  std::uint64_t b = 0;
  blocks<kCrs>(bytes, size, [&](const Block& k) {
    sums.starts += k.starts;
    if constexpr (kCrs) {
      sums.crs += k.crs;
      if (k.crs != 0 && b - sums.last_cr_block > kEmptyBlocksForCut) [[unlikely]] {
        gap(b, sums.last_cr_block);
      }
      sums.last_cr_block = k.crs != 0 ? b : sums.last_cr_block;
    }
    ++b;
  });
  return sums;
}

}  // namespace quiblton::counting::scalar
