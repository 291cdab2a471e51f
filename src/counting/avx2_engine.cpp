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

struct Constants {
  __m256i fold = opaque(_mm256_set1_epi8(0x20));
  __m256i letter_shift = opaque(_mm256_set1_epi8(static_cast<char>(0x80 - 'a')));
  __m256i digit_shift = opaque(_mm256_set1_epi8(static_cast<char>(0x80 - '0')));
  __m256i letter_bound = opaque(_mm256_set1_epi8(static_cast<char>(-128 + 26)));
  __m256i digit_bound = opaque(_mm256_set1_epi8(static_cast<char>(-128 + 10)));
  __m256i cr = opaque(_mm256_set1_epi8(static_cast<char>(scan::kCR)));
  __m256i mark = opaque(_mm256_set1_epi8(static_cast<char>(scan::kEndMark)));
};

// 0-9, A-Z, a-z as one unsigned range test each, done with signed compares
// on bytes shifted so that the range starts at -128. Or-ing 0x20 folds A-Z
// onto a-z and moves no other byte into a-z.
[[gnu::always_inline]] inline std::uint32_t word_mask(const Constants& k, __m256i bytes) {
  const __m256i letter = _mm256_add_epi8(_mm256_or_si256(bytes, k.fold), k.letter_shift);
  const __m256i digit = _mm256_add_epi8(bytes, k.digit_shift);
  const __m256i is_letter = _mm256_cmpgt_epi8(k.letter_bound, letter);
  const __m256i is_digit = _mm256_cmpgt_epi8(k.digit_bound, digit);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(is_letter, is_digit)));
}

[[gnu::always_inline]] inline std::uint64_t join(std::uint32_t low, std::uint32_t high) {
  return std::uint64_t{low} | (std::uint64_t{high} << 32);
}

[[gnu::always_inline]] inline Masks classify(const Constants& k, __m256i low, __m256i high) {
  const auto cr_mask = [&](__m256i half) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(half, k.cr)));
  };
  return Masks{join(word_mask(k, low), word_mask(k, high)), join(cr_mask(low), cr_mask(high))};
}

[[gnu::always_inline]] inline Masks classify(const Constants& k, const std::uint8_t* bytes) {
  return classify(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32)));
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
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + base));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + base + 32));
    marks = _mm256_or_si256(
        marks, _mm256_or_si256(_mm256_cmpeq_epi8(low, k.mark), _mm256_cmpeq_epi8(high, k.mark)));
    const Masks masks = classify(k, low, high);
    return scan::BlockMasks{masks.word, masks.cr, _tzcnt_u64(masks.cr), 64 - _lzcnt_u64(masks.cr)};
  });
  if (find_mark && !_mm256_testz_si256(marks, marks)) return false;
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
