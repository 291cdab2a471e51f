// Compiled with -mavx2 -mbmi -mbmi2 -mlzcnt. It includes no header that brings templates
// with code: an inline function instantiated here could be the copy the
// linker keeps for the whole program, and run on a processor without AVX2.
#include "counting/avx2_engine.hpp"

#include <immintrin.h>

namespace quiblton::counting {
namespace {

struct Masks {
  std::uint64_t word;
  std::uint64_t cr;
};

// Hidden from constant folding, so that the compiler keeps the constants in
// registers instead of building them again in every block.
__m256i opaque(__m256i value) {
  __asm__("" : "+x"(value));
  return value;
}

// Every byte gets one class, as the AND of an entry for its low nibble and
// one for its high nibble: 0-9, A-O and a-o, P-Z and p-z are each a range of
// low nibbles in one or two rows of high nibbles, CR and 26 one cell each,
// and bytes from 128 up get 0, since a shuffle index with bit 7 set gives 0.
constexpr char kDigit = 0x10;
constexpr char kLetterLow = 0x20;   // A-O, a-o (and @, ` left out by the low nibble)
constexpr char kLetterHigh = 0x40;  // P-Z, p-z
constexpr char kCarriage = 0x01;
constexpr char kMark = 0x02;
// Word classes are the ones above kMark.

struct Constants {
  __m256i low_nibble_classes = opaque(_mm256_setr_epi8(
      kDigit | kLetterHigh, kDigit | kLetterLow | kLetterHigh, kDigit | kLetterLow | kLetterHigh,
      kDigit | kLetterLow | kLetterHigh, kDigit | kLetterLow | kLetterHigh,
      kDigit | kLetterLow | kLetterHigh, kDigit | kLetterLow | kLetterHigh,
      kDigit | kLetterLow | kLetterHigh, kDigit | kLetterLow | kLetterHigh,
      kDigit | kLetterLow | kLetterHigh, kLetterLow | kLetterHigh | kMark, kLetterLow, kLetterLow,
      kLetterLow | kCarriage, kLetterLow, kLetterLow,
      // the same for the upper lane
      kDigit | kLetterHigh, kDigit | kLetterLow | kLetterHigh, kDigit | kLetterLow | kLetterHigh,
      kDigit | kLetterLow | kLetterHigh, kDigit | kLetterLow | kLetterHigh,
      kDigit | kLetterLow | kLetterHigh, kDigit | kLetterLow | kLetterHigh,
      kDigit | kLetterLow | kLetterHigh, kDigit | kLetterLow | kLetterHigh,
      kDigit | kLetterLow | kLetterHigh, kLetterLow | kLetterHigh | kMark, kLetterLow, kLetterLow,
      kLetterLow | kCarriage, kLetterLow, kLetterLow));
  __m256i high_nibble_classes = opaque(
      _mm256_setr_epi8(kCarriage, kMark, 0, kDigit, kLetterLow, kLetterHigh, kLetterLow,
                       kLetterHigh, 0, 0, 0, 0, 0, 0, 0, 0, kCarriage, kMark, 0, kDigit, kLetterLow,
                       kLetterHigh, kLetterLow, kLetterHigh, 0, 0, 0, 0, 0, 0, 0, 0));
  __m256i nibble = opaque(_mm256_set1_epi8(0x0F));
  __m256i carriage = opaque(_mm256_set1_epi8(kCarriage));
  __m256i mark = opaque(_mm256_set1_epi8(kMark));
};

[[gnu::always_inline]] inline __m256i classes(const Constants& k, __m256i bytes) {
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), k.nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(k.low_nibble_classes, bytes),
                          _mm256_shuffle_epi8(k.high_nibble_classes, high));
}

[[gnu::always_inline]] inline std::uint64_t join(std::uint32_t low, std::uint32_t high) {
  return std::uint64_t{low} | (std::uint64_t{high} << 32);
}

// The masks of 64 bytes from their classes.
[[gnu::always_inline]] inline Masks masks_of(const Constants& k, __m256i low, __m256i high) {
  const auto word = [&](__m256i c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(c, k.mark)));
  };
  const auto cr = [&](__m256i c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, k.carriage)));
  };
  return Masks{join(word(low), word(high)), join(cr(low), cr(high))};
}

[[gnu::always_inline]] inline Masks classify(const Constants& k, const std::uint8_t* bytes) {
  return masks_of(k, classes(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes))),
                  classes(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32))));
}

[[gnu::noinline]] void scan_general(scan::State& state, scan::Result& result, const Masks& masks,
                                    unsigned length, std::size_t base) {
  scan::scan_block(state, result, masks.word, masks.cr, length, base);
}

// Out of line, so that everything the loop carries stays in registers.
// Returns false, having changed nothing, when find_mark and a byte 26 is
// among the blocks.
[[gnu::noinline]] bool run_blocks(const Constants& k, const std::uint8_t* bytes, std::size_t end,
                                  bool find_mark, scan::State& state, scan::Result& result) {
  __m256i marks = _mm256_setzero_si256();
  scan::State after = state;
  scan::Result found = result;
  scan::scan_blocks(after, found, end, [&](std::size_t base) {
    const __m256i low =
        classes(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + base)));
    const __m256i high =
        classes(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + base + 32)));
    marks = _mm256_or_si256(marks, _mm256_or_si256(low, high));
    const Masks masks = masks_of(k, low, high);
    return scan::BlockMasks{masks.word, masks.cr, _tzcnt_u64(masks.cr), 64 - _lzcnt_u64(masks.cr)};
  });
  if (find_mark && !_mm256_testz_si256(marks, k.mark)) return false;
  state = after;
  result = found;
  return true;
}

bool has_mark(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == scan::kEndMark) return true;
  }
  return false;
}

}  // namespace

bool scan_avx2(scan::State& state, const std::uint8_t* bytes, std::size_t size,
               scan::Result& result, bool find_mark) {
  if (size == 0) return false;
  const Constants k;
  // At least the last byte is left to scan_block.
  const std::size_t blocks_end = (size - 1) / 64 * 64;
  if (find_mark && has_mark(bytes + blocks_end, size - blocks_end)) return true;
  if (!run_blocks(k, bytes, blocks_end, find_mark, state, result)) return true;
  alignas(64) std::uint8_t tail[64] = {};
  const std::size_t count = size - blocks_end;
  for (std::size_t i = 0; i < count; ++i) tail[i] = bytes[blocks_end + i];
  scan_general(state, result, classify(k, tail), static_cast<unsigned>(count), blocks_end);
  return false;
}

}  // namespace quiblton::counting
