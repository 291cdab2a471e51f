#pragma once

#include <cstdint>
#include <cstring>

#include "counting/text_rules.hpp"

// What the scalar kernel's pass over the blocks of a region gives in both of
// its forms (scalar_blocks_sse2.hpp for x86-64, scalar_blocks_swar.hpp
// elsewhere), and the 64-bit words of eight bytes it reads the bytes in.
// Included by scalar_kernel.cpp alone.
namespace quiblton::counting::scalar {

// A block is eight words of eight bytes, or four SSE2 vectors of 16.
static_assert(kBlock == 64, "a block's flags fill one 64-bit word, 8 bits per word of bytes");
constexpr std::uint64_t kOnes = 0x0101010101010101U;
constexpr std::uint64_t kHigh = 0x8080808080808080U;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FU;
// The number of no block: far enough back that a CR in any block is placed
// (more than kEmptyBlocksForCut blocks after it).
constexpr std::uint64_t kNoBlock = 0 - (kEmptyBlocksForCut + 1);

static inline std::uint64_t load(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The bits set in x. Without the instruction for it (x86-64 before POPCNT,
// which this kernel must run on) the compiler calls a library function, and
// must keep the loop's state out of the registers the call may change.
static inline std::uint64_t bit_count(std::uint64_t x) {
#if defined(__x86_64__) && !defined(__POPCNT__)
  x -= (x >> 1) & 0x5555555555555555U;
  x = (x & 0x3333333333333333U) + ((x >> 2) & 0x3333333333333333U);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FU;
  return (x * kOnes) >> 56;
#else
  return static_cast<std::uint64_t>(__builtin_popcountll(x));
#endif
}

// What the blocks of a region hold, summed. each_block<kCrs>(bytes, size,
// gap) sums them for the blocks of 64 bytes in bytes[0, size), the CRs only
// with kCrs, and then calls gap(b, before) for each block b that holds a CR
// with kEmptyBlocksForCut blocks or more between it and block `before`, the
// last that did (kNoBlock for none). The last block is padded with 0: byte 0
// is no word character and no CR, so the padding counts nothing.
struct Sums {
  std::uint64_t starts = 0;  // runs of word characters begun
  std::uint64_t crs = 0;     // CRs, when asked for
  std::uint64_t last_cr_block = kNoBlock;
};

}  // namespace quiblton::counting::scalar
