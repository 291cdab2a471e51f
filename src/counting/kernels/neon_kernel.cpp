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
  using Flags = uint8x16_t;
  struct Block {
    std::uint64_t word;  // bit i: byte i is 0-9, A-Z or a-z
    Flags flags;
  };

  uint8x16_t low_nibble_classes = vld1q_u8(kLowNibble);
  uint8x16_t high_nibble_classes = vld1q_u8(kHighNibble);

  [[gnu::always_inline]] uint8x16_t classes(uint8x16_t bytes) const {
    return vandq_u8(vqtbl1q_u8(low_nibble_classes, vandq_u8(bytes, vdupq_n_u8(0x0F))),
                    vqtbl1q_u8(high_nibble_classes, vshrq_n_u8(bytes, 4)));
  }

  // NEON has no instruction that gathers one bit per byte, as x86's
  // movemask does. The 64 bytes are loaded de-interleaved (vector k holds
  // bytes k, k + 4, k + 8, ...), so that shifting and inserting the four
  // comparison results (0 or 0xFF a byte) puts bits 4j to 4j + 3 in one
  // nibble, and a narrowing shift packs two nibbles a byte in order.
  [[gnu::always_inline]] static std::uint64_t gather(const uint8x16x4_t& m) {
    const uint8x16_t low = vsriq_n_u8(m.val[1], m.val[0], 1);
    const uint8x16_t high = vsriq_n_u8(m.val[3], m.val[2], 1);
    const uint8x16_t nibbles = vsriq_n_u8(high, low, 2);
    const uint8x16_t doubled = vsriq_n_u8(nibbles, nibbles, 4);
    const uint8x8_t packed = vshrn_n_u16(vreinterpretq_u16_u8(doubled), 4);
    return vget_lane_u64(vreinterpret_u64_u8(packed), 0);
  }

  [[gnu::always_inline]] Block classify(const std::uint8_t* at) const {
    const uint8x16x4_t bytes = vld4q_u8(at);
    const uint8x16_t c0 = classes(bytes.val[0]);
    const uint8x16_t c1 = classes(bytes.val[1]);
    const uint8x16_t c2 = classes(bytes.val[2]);
    const uint8x16_t c3 = classes(bytes.val[3]);
    const uint8x16_t mark = vdupq_n_u8(kClassMark);
    const uint8x16x4_t words = {
        {vcgtq_u8(c0, mark), vcgtq_u8(c1, mark), vcgtq_u8(c2, mark), vcgtq_u8(c3, mark)}};
    return Block{gather(words), vorrq_u8(vorrq_u8(c0, c1), vorrq_u8(c2, c3))};
  }
  [[gnu::always_inline]] static Flags none() { return vdupq_n_u8(0); }
  [[gnu::always_inline]] static Flags merge(Flags a, Flags b) { return vorrq_u8(a, b); }
  [[gnu::always_inline]] static bool has_cr(Flags f) {
    return vmaxvq_u8(vandq_u8(f, vdupq_n_u8(kClassCarriage))) != 0;
  }
  [[gnu::always_inline]] static bool has_mark(Flags f) {
    return vmaxvq_u8(vandq_u8(f, vdupq_n_u8(kClassMark))) != 0;
  }
  // CRs counted from the masks: NEON has no cheaper way to both count them
  // and tell whether a block holds one.
  using CrSums = std::uint64_t;
  [[gnu::always_inline]] static CrSums no_crs() { return 0; }
  [[gnu::always_inline]] static std::uint64_t cr_block(const std::uint8_t* at, CrSums& sums) {
    const std::uint64_t mask = cr(at);
    sums += kernel_loop::bit_count(mask);
    return mask;
  }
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
  return kernel_loop::count(k, bytes, size, find_mark, tally);
}

}  // namespace quiblton::counting
