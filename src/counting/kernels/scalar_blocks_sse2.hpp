#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "counting/kernels/scalar_blocks.hpp"
#include "counting/text_rules.hpp"

// The scalar kernel's pass over the blocks of a region on x86-64, with SSE2.
namespace quiblton::counting::scalar {

// x86-64 has SSE2 in its base instruction set: 16 bytes at a time, four to a
// block. The classes are exact for every byte value, so no block is read
// twice, and word starts and CRs are summed per byte place and taken
// together every kSumBlocks blocks.
struct Sse2 {
  // Each byte place gains at most 4 a block: 63 blocks stay below 256.
  static constexpr std::uint64_t kSumBlocks = 63;

  // A byte b is outside lo..lo + n - 1 when b - lo, taken as unsigned, is n
  // or more; moved by 128, it is above n - 129 taken as signed. The test
  // for outside leaves the limit untouched, where SSE2's compare would
  // overwrite a copy of it for the test for inside. The constants are
  // hidden from the compiler, which would otherwise turn the test round.
  static __m128i splat(int value) {
    __m128i v = _mm_set1_epi8(static_cast<char>(value));
    __asm__("" : "+x"(v));
    return v;
  }
  __m128i digit_shift = splat(0x80 - '0');
  __m128i digit_limit = splat(10 - 0x81);
  __m128i letter_shift = splat(0x80 - 'a');
  __m128i letter_limit = splat(26 - 0x81);
  __m128i fold = splat(0x20);  // A-Z onto a-z, and nothing else into it
  __m128i cr = splat(kCarriageReturn);

  static __m128i load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  // 0xFF where a byte is no word character: not 0-9, A-Z or a-z.
  [[gnu::always_inline]] __m128i others(__m128i v) const {
    const __m128i digit = _mm_cmpgt_epi8(_mm_add_epi8(v, digit_shift), digit_limit);
    const __m128i letter =
        _mm_cmpgt_epi8(_mm_add_epi8(_mm_or_si128(v, fold), letter_shift), letter_limit);
    return _mm_and_si128(digit, letter);
  }
  // 0xFF where a byte begins a run: a word character after none. `before`
  // holds the classes of the 16 bytes before these.
  [[gnu::always_inline]] static __m128i starts(__m128i before, __m128i o) {
    return _mm_andnot_si128(o, _mm_or_si128(_mm_slli_si128(o, 1), _mm_srli_si128(before, 15)));
  }
  static std::uint64_t take(__m128i& sums) {
    const __m128i halves = _mm_sad_epu8(sums, _mm_setzero_si128());
    sums = _mm_setzero_si128();
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(halves)) +
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
  }
};

template <bool kCrs, class Gap>
[[gnu::always_inline]] static inline Sums each_block(const std::uint8_t* bytes, std::size_t size,
                                                     Gap gap) {
  const Sse2 k;
  Sums sums;
  __m128i before = _mm_set1_epi8(-1);  // no word character before the first byte
  __m128i starts = _mm_setzero_si128();
  __m128i crs = _mm_setzero_si128();
  std::uint64_t last = kNoBlock;
  const auto block = [&](const std::uint8_t* at, std::uint64_t b) {
    const __m128i v0 = Sse2::load(at);
    const __m128i v1 = Sse2::load(at + 16);
    const __m128i v2 = Sse2::load(at + 32);
    const __m128i v3 = Sse2::load(at + 48);
    const __m128i o0 = k.others(v0);
    const __m128i o1 = k.others(v1);
    const __m128i o2 = k.others(v2);
    const __m128i o3 = k.others(v3);
    // Each 0 or -1 a byte place, summed to 0 to -4 before they are taken off.
    const __m128i begun = _mm_add_epi8(_mm_add_epi8(Sse2::starts(before, o0), Sse2::starts(o0, o1)),
                                       _mm_add_epi8(Sse2::starts(o1, o2), Sse2::starts(o2, o3)));
    starts = _mm_sub_epi8(starts, begun);
    before = o3;
    if constexpr (kCrs) {
      const __m128i found =
          _mm_add_epi8(_mm_add_epi8(_mm_cmpeq_epi8(v0, k.cr), _mm_cmpeq_epi8(v1, k.cr)),
                       _mm_add_epi8(_mm_cmpeq_epi8(v2, k.cr), _mm_cmpeq_epi8(v3, k.cr)));
      crs = _mm_sub_epi8(crs, found);
      // A byte place that found one is negative. No branch on it: on CR LF
      // text a block holds a CR or not as if at random.
      const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(found));
      const std::uint64_t held = (mask + 0xFFFFU) >> 16;
      const std::uint64_t far = b - last > kEmptyBlocksForCut ? 1 : 0;
      if ((held & far) != 0) [[unlikely]] {
        gap(b, last);
      }
      last ^= (last ^ b) & (0 - held);
    }
  };
  const std::uint64_t whole = size / kBlock;
  std::uint64_t b = 0;
  while (b < whole) {
    const std::uint64_t end = std::min(whole, b + Sse2::kSumBlocks);
    for (; b < end; ++b) block(bytes + b * kBlock, b);
    sums.starts += Sse2::take(starts);
    if constexpr (kCrs) sums.crs += Sse2::take(crs);
  }
  if (whole * kBlock < size) {
    std::uint8_t tail[kBlock] = {};
    std::memcpy(tail, bytes + whole * kBlock, size - whole * kBlock);
    block(tail, whole);
    sums.starts += Sse2::take(starts);
    if constexpr (kCrs) sums.crs += Sse2::take(crs);
  }
  sums.last_cr_block = last;
  return sums;
}

}  // namespace quiblton::counting::scalar
