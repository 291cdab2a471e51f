// Built only for aarch64, where Advanced SIMD is part of the base
// instruction set: no flags of its own and no processor check.
#include "counting/neon_kernel.hpp"

#include <arm_neon.h>

#include <bit>

namespace quiblton::counting {
namespace {

// The masks of one block of 64 bytes: bit i stands for byte i.
struct Masks {
  std::uint64_t word;
  std::uint64_t cr;
};

// NEON has no instruction that gathers one bit per byte, as x86's movemask
// does. Each byte of a comparison result (0 or 0xFF) keeps the bit of its
// place in its group of eight, and pairwise additions then gather the groups:
// 16 + 16 bytes, then 8 + 8, then the eight bytes of each mask in one half of
// the result.
[[gnu::always_inline]] inline uint8x16_t gather_bits(uint8x16_t a, uint8x16_t b, uint8x16_t c,
                                                     uint8x16_t d) {
  const uint8x16_t place = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  return vpaddq_u8(vpaddq_u8(vandq_u8(a, place), vandq_u8(b, place)),
                   vpaddq_u8(vandq_u8(c, place), vandq_u8(d, place)));
}

[[gnu::always_inline]] inline uint8x16_t is_word(uint8x16_t bytes) {
  // Unsigned differences: a byte below '0' or 'a' wraps round to a large one.
  const uint8x16_t digit = vcltq_u8(vsubq_u8(bytes, vdupq_n_u8('0')), vdupq_n_u8(10));
  // Setting bit 5 maps A-Z onto a-z and adds no other byte to them.
  const uint8x16_t lower = vorrq_u8(bytes, vdupq_n_u8(0x20));
  const uint8x16_t letter = vcltq_u8(vsubq_u8(lower, vdupq_n_u8('a')), vdupq_n_u8(26));
  return vorrq_u8(digit, letter);
}

// The masks of the 64 bytes at `bytes`; `marks` gathers the bytes 26 seen.
[[gnu::always_inline]] inline Masks classify(const std::uint8_t* bytes, uint8x16_t& marks) {
  const uint8x16x4_t b = vld1q_u8_x4(bytes);
  const uint8x16_t cr = vdupq_n_u8(scan::kCR);
  const uint8x16_t mark = vdupq_n_u8(scan::kEndMark);
  marks = vorrq_u8(marks, vorrq_u8(vorrq_u8(vceqq_u8(b.val[0], mark), vceqq_u8(b.val[1], mark)),
                                   vorrq_u8(vceqq_u8(b.val[2], mark), vceqq_u8(b.val[3], mark))));
  const uint8x16_t words =
      gather_bits(is_word(b.val[0]), is_word(b.val[1]), is_word(b.val[2]), is_word(b.val[3]));
  const uint8x16_t crs = gather_bits(vceqq_u8(b.val[0], cr), vceqq_u8(b.val[1], cr),
                                     vceqq_u8(b.val[2], cr), vceqq_u8(b.val[3], cr));
  // The last pairwise addition: the word mask in the low half, CR in the high.
  const uint64x2_t both = vreinterpretq_u64_u8(vpaddq_u8(words, crs));
  return Masks{vgetq_lane_u64(both, 0), vgetq_lane_u64(both, 1)};
}

[[gnu::always_inline]] inline scan::BlockMasks block_masks(const Masks& m) {
  return scan::BlockMasks{m.word, m.cr, static_cast<std::uint64_t>(std::countr_zero(m.cr)),
                          static_cast<std::uint64_t>(64 - std::countl_zero(m.cr))};
}

// Out of line, so that everything the loop carries stays in registers.
// Returns false, having changed nothing, when find_mark and a byte 26 is
// among the blocks.
[[gnu::noinline]] bool run_blocks(const std::uint8_t* bytes, std::size_t end, bool find_mark,
                                  scan::State& state, scan::Result& result) {
  uint8x16_t marks = vdupq_n_u8(0);
  scan::State after = state;
  scan::Result found = result;
  scan::scan_blocks(after, found, end,
                    [&](std::size_t base) { return block_masks(classify(bytes + base, marks)); });
  if (find_mark && vmaxvq_u8(marks) != 0) return false;
  state = after;
  result = found;
  return true;
}

}  // namespace

bool scan_neon(scan::State& state, const std::uint8_t* bytes, std::size_t size,
               scan::Result& result, bool find_mark) {
  if (size == 0) return false;
  // At least the last byte is left to scan_block, from a copy padded with
  // zeros, which are neither word characters, CR nor 26.
  const std::size_t blocks_end = (size - 1) / 64 * 64;
  alignas(64) std::uint8_t tail[64] = {};
  const std::size_t count = size - blocks_end;
  for (std::size_t i = 0; i < count; ++i) tail[i] = bytes[blocks_end + i];
  uint8x16_t tail_marks = vdupq_n_u8(0);
  const Masks tail_masks = classify(tail, tail_marks);
  if (find_mark && vmaxvq_u8(tail_marks) != 0) return true;
  if (!run_blocks(bytes, blocks_end, find_mark, state, result)) return true;
  scan::scan_block(state, result, tail_masks.word, tail_masks.cr, static_cast<unsigned>(count),
                   blocks_end);
  return false;
}

}  // namespace quiblton::counting
