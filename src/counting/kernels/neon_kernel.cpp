// Built only for aarch64, where Advanced SIMD is part of the base
// instruction set: no flags of its own and no processor check.
#include "counting/kernels/neon_kernel.hpp"

#include <arm_neon.h>

#include "counting/kernels/kernel_loop.hpp"
#include "counting/kernels/nibble_classes.hpp"

namespace quiblton::counting {
namespace {

using namespace nibble_classes;

// The classification of 64 bytes at a time.
struct Neon {
  // The classes of the bytes of some blocks, or-ed.
  using Classes = uint8x16_t;

  uint8x16_t low_nibble_classes = vld1q_u8(kLowNibble);
  uint8x16_t high_nibble_classes = vld1q_u8(kHighNibble);

  // The table lookup gives 0 for an index from 16 up: the low nibble is
  // taken apart.
  [[gnu::always_inline]] uint8x16_t classes(uint8x16_t bytes) const {
    return vaddq_u8(vqtbl1q_u8(low_nibble_classes, vandq_u8(bytes, vdupq_n_u8(0x0F))),
                    vqtbl1q_u8(high_nibble_classes, vshrq_n_u8(bytes, 4)));
  }

  // NEON has no instruction that gathers one bit per byte, as x86's
  // movemask does. The 64 bytes are loaded de-interleaved (vector k holds
  // bytes k, k + 4, k + 8, ...), so that shifting and inserting bit 7 of
  // each of the four vectors puts bits 4j to 4j + 3 in one nibble, and a
  // narrowing shift packs two nibbles a byte in order. Only bit 7 of each
  // byte of the four is looked at.
  [[gnu::always_inline]] static std::uint64_t gather(const uint8x16x4_t& m) {
    const uint8x16_t low = vsriq_n_u8(m.val[1], m.val[0], 1);
    const uint8x16_t high = vsriq_n_u8(m.val[3], m.val[2], 1);
    const uint8x16_t nibbles = vsriq_n_u8(high, low, 2);
    const uint8x16_t doubled = vsriq_n_u8(nibbles, nibbles, 4);
    const uint8x8_t packed = vshrn_n_u16(vreinterpretq_u16_u8(doubled), 4);
    return vget_lane_u64(vreinterpret_u64_u8(packed), 0);
  }

  [[gnu::always_inline]] std::uint64_t words(const std::uint8_t* at, Classes& seen) const {
    const uint8x16x4_t bytes = vld4q_u8(at);
    const uint8x16x4_t c = {{classes(bytes.val[0]), classes(bytes.val[1]), classes(bytes.val[2]),
                             classes(bytes.val[3])}};
    seen = vorrq_u8(seen, vorrq_u8(vorrq_u8(c.val[0], c.val[1]), vorrq_u8(c.val[2], c.val[3])));
    // Bit 7 of a class is the word bit.
    return gather(c);
  }
  [[gnu::always_inline]] static Classes nothing() { return vdupq_n_u8(0); }
  [[gnu::always_inline]] static bool any(Classes c, std::uint8_t bits) {
    return vmaxvq_u8(vandq_u8(c, vdupq_n_u8(bits))) != 0;
  }
  [[gnu::always_inline]] static bool has_cr(Classes c) { return any(c, kClassCarriage); }
  [[gnu::always_inline]] static bool has_mark(Classes c) { return any(c, kClassMark); }
  [[gnu::always_inline]] static bool has_cr_or_mark(Classes c) {
    return any(c, kClassCarriage | kClassMark);
  }
  // CRs counted from the masks: NEON has no cheaper way to both count them
  // and tell whether a block holds one.
  using CrSums = std::uint64_t;
  [[gnu::always_inline]] static CrSums no_crs() { return 0; }
  [[gnu::always_inline]] static std::uint64_t cr_block(const std::uint8_t* at, CrSums& sums) {
    const std::uint64_t found = kernel_loop::bit_count(cr(at));
    sums += found;
    return found;
  }
  [[gnu::always_inline]] static bool holds_cr(const std::uint8_t* at) { return cr(at) != 0; }
  [[gnu::always_inline]] static std::uint64_t take_crs(CrSums& sums) {
    const std::uint64_t taken = sums;
    sums = 0;
    return taken;
  }
  // Bit i: byte i of the 64 at `at` is a CR.
  [[gnu::always_inline]] static std::uint64_t cr(const std::uint8_t* at) {
    const uint8x16x4_t bytes = vld4q_u8(at);
    const uint8x16_t cr = vdupq_n_u8(kCarriageReturn);
    const uint8x16x4_t crs = {{vceqq_u8(bytes.val[0], cr), vceqq_u8(bytes.val[1], cr),
                               vceqq_u8(bytes.val[2], cr), vceqq_u8(bytes.val[3], cr)}};
    return gather(crs);
  }
};

}  // namespace

KernelResult count_neon(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                        KernelTally& tally) {
  const Neon k;
  return kernel_loop::count<true>(k, bytes, size, find_mark, tally);
}

KernelResult count_neon_words(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                              KernelTally& tally) {
  const Neon k;
  return kernel_loop::count<false>(k, bytes, size, find_mark, tally);
}

}  // namespace quiblton::counting
