// Compiled with -mavx2 -mbmi2. It includes no header that brings templates
// with code: an inline function instantiated here could be the copy the
// linker keeps for the whole program, and run on a processor without AVX2.
#include "counting/avx2_engine.hpp"

#include <immintrin.h>

namespace quiblton::counting {
namespace {

struct Masks {
  std::uint64_t word;
  std::uint64_t cr;
  std::uint64_t mark;
};

__m256i splat(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }

// 0-9, A-Z, a-z as one unsigned range test each, done with signed compares
// on bytes shifted so that the range starts at -128. Or-ing 0x20 folds A-Z
// onto a-z and moves no other byte into a-z.
std::uint32_t word_mask(__m256i bytes) {
  const __m256i letter = _mm256_add_epi8(_mm256_or_si256(bytes, splat(0x20)), splat(0x80 - 'a'));
  const __m256i digit = _mm256_add_epi8(bytes, splat(0x80 - '0'));
  const __m256i is_letter = _mm256_cmpgt_epi8(splat(-128 + 26), letter);
  const __m256i is_digit = _mm256_cmpgt_epi8(splat(-128 + 10), digit);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(is_letter, is_digit)));
}

std::uint32_t equal_mask(__m256i bytes, __m256i value) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, value)));
}

std::uint64_t join(std::uint32_t low, std::uint32_t high) {
  return std::uint64_t{low} | (std::uint64_t{high} << 32);
}

Masks classify(const std::uint8_t* bytes) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  const __m256i cr = splat(scan::kCR);
  const __m256i mark = splat(scan::kEndMark);
  Masks masks{join(word_mask(low), word_mask(high)),
              join(equal_mask(low, cr), equal_mask(high, cr)), 0};
  const __m256i marks =
      _mm256_or_si256(_mm256_cmpeq_epi8(low, mark), _mm256_cmpeq_epi8(high, mark));
  if (!_mm256_testz_si256(marks, marks)) {
    masks.mark = join(equal_mask(low, mark), equal_mask(high, mark));
  }
  return masks;
}

// False when a mark ends the text inside this block; the block is then
// scanned up to the mark.
bool scan_64(scan::State& state, scan::Result& result, const Masks& masks, unsigned length,
             std::size_t base, std::size_t mark_from) {
  std::uint64_t mark = masks.mark & _bzhi_u64(~std::uint64_t{0}, length);
  if (base < mark_from) mark &= ~_bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(mark_from));
  if (mark != 0) length = scan::lowest_bit(mark);
  if (length != 0) scan::scan_block(state, result, masks.word, masks.cr, length, base);
  if (mark == 0) return true;
  result.length = base + length;
  result.mark_found = true;
  return false;
}

}  // namespace

void scan_avx2(scan::State& state, const std::uint8_t* bytes, std::size_t size,
               std::size_t mark_from, scan::Result& result) {
  std::size_t base = 0;
  for (; base + 64 <= size; base += 64) {
    if (!scan_64(state, result, classify(bytes + base), 64, base, mark_from)) return;
  }
  if (base < size) {
    alignas(64) std::uint8_t tail[64] = {};
    const std::size_t count = size - base;
    for (std::size_t i = 0; i < count; ++i) tail[i] = bytes[base + i];
    if (!scan_64(state, result, classify(tail), static_cast<unsigned>(count), base, mark_from)) {
      return;
    }
  }
  result.length = size;
}

}  // namespace quiblton::counting
