// Compiled with -mavx2 -mbmi -mbmi2 -mlzcnt. It includes no header that
// brings code: an inline function emitted here could be the copy the linker
// keeps for the whole program, and run on a processor without AVX2.
#include "counting/kernels/avx2_kernel.hpp"

#include <immintrin.h>

#include "counting/kernels/kernel_loop.hpp"
#include "counting/kernels/nibble_classes.hpp"

namespace quiblton::counting {
namespace {

// Hidden from constant folding, so that the compiler keeps the constants in
// registers instead of building them again in every block.
__m256i opaque(__m256i value) {
  __asm__("" : "+x"(value));
  return value;
}

using namespace nibble_classes;

// A 16-byte table in both lanes, for a lookup by nibble.
__m256i lanes(const std::uint8_t (&table)[16]) {
  return opaque(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table))));
}

struct Avx2 {
  using Classes = __m256i;  // the classes of the bytes, or-ed

  __m256i low_nibble_classes = lanes(kLowNibble);
  __m256i high_nibble_classes = lanes(kHighNibble);
  __m256i high_nibbles = opaque(_mm256_set1_epi8(-0x10));  // 0xF0 in every byte
  __m256i carriage = opaque(_mm256_set1_epi8(kClassCarriage));
  __m256i mark = opaque(_mm256_set1_epi8(kClassMark));
  __m256i carriage_or_mark = opaque(_mm256_set1_epi8(kClassCarriage | kClassMark));
  __m256i cr_byte = opaque(_mm256_set1_epi8(static_cast<char>(kCarriageReturn)));

  // The shuffle takes the byte itself as the index of its low nibble: bit 7
  // set gives 0, which the tables count on. The high nibbles are masked
  // before the shift (AVX2 shifts 16 bits at a time), so that both the mask
  // and the shuffle take the bytes straight from memory.
  [[gnu::always_inline]] __m256i classes(__m256i bytes) const {
    const __m256i high = _mm256_srli_epi16(_mm256_and_si256(bytes, high_nibbles), 4);
    return _mm256_add_epi8(_mm256_shuffle_epi8(low_nibble_classes, bytes),
                           _mm256_shuffle_epi8(high_nibble_classes, high));
  }

  [[gnu::always_inline]] static __m256i load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }

  [[gnu::always_inline]] static std::uint64_t join(int low, int high) {
    return static_cast<std::uint32_t>(low) |
           (std::uint64_t{static_cast<std::uint32_t>(high)} << 32);
  }

  [[gnu::always_inline]] std::uint64_t words(const std::uint8_t* at, Classes& seen) const {
    const __m256i low = classes(load(at));
    const __m256i high = classes(load(at + 32));
    seen = _mm256_or_si256(seen, _mm256_or_si256(low, high));
    // Bit 7 of a class is the word bit.
    return join(_mm256_movemask_epi8(low), _mm256_movemask_epi8(high));
  }
  [[gnu::always_inline]] Classes nothing() const { return _mm256_setzero_si256(); }
  [[gnu::always_inline]] bool has_cr(Classes c) const { return !_mm256_testz_si256(c, carriage); }
  [[gnu::always_inline]] bool has_mark(Classes c) const { return !_mm256_testz_si256(c, mark); }
  [[gnu::always_inline]] bool has_cr_or_mark(Classes c) const {
    return !_mm256_testz_si256(c, carriage_or_mark);
  }
  // CRs counted per byte place: each comparison gives -1 for a CR.
  using CrSums = __m256i;
  [[gnu::always_inline]] CrSums no_crs() const { return _mm256_setzero_si256(); }
  [[gnu::always_inline]] std::uint64_t cr_block(const std::uint8_t* at, CrSums& sums) const {
    // -1 or -2 in a byte place that holds a CR in either half, 0 in the others.
    const __m256i both = _mm256_add_epi8(_mm256_cmpeq_epi8(load(at), cr_byte),
                                         _mm256_cmpeq_epi8(load(at + 32), cr_byte));
    sums = _mm256_sub_epi8(sums, both);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(both));
  }
  [[gnu::always_inline]] std::uint64_t take_crs(CrSums& sums) const {
    const __m256i quads = _mm256_sad_epu8(sums, _mm256_setzero_si256());
    const __m128i pairs =
        _mm_add_epi64(_mm256_castsi256_si128(quads), _mm256_extracti128_si256(quads, 1));
    sums = no_crs();
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pairs) + _mm_extract_epi64(pairs, 1));
  }
  [[gnu::always_inline]] bool holds_cr(const std::uint8_t* at) const {
    const __m256i either = _mm256_or_si256(_mm256_cmpeq_epi8(load(at), cr_byte),
                                           _mm256_cmpeq_epi8(load(at + 32), cr_byte));
    return !_mm256_testz_si256(either, either);
  }
  [[gnu::always_inline]] std::uint64_t cr(const std::uint8_t* at) const {
    return join(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(at), cr_byte)),
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(load(at + 32), cr_byte)));
  }
};

}  // namespace

KernelResult count_avx2(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                        KernelTally& tally) {
  const Avx2 k;
  return kernel_loop::count<true>(k, bytes, size, find_mark, tally);
}

KernelResult count_avx2_words(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                              KernelTally& tally) {
  const Avx2 k;
  return kernel_loop::count<false>(k, bytes, size, find_mark, tally);
}

}  // namespace quiblton::counting
