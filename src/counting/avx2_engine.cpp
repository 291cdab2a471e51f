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

[[gnu::always_inline]] inline Masks classify(const Constants& k, const std::uint8_t* bytes) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  const auto cr_mask = [&](__m256i half) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(half, k.cr)));
  };
  return Masks{join(word_mask(k, low), word_mask(k, high)), join(cr_mask(low), cr_mask(high))};
}

[[gnu::noinline]] void scan_general(scan::State& state, scan::Result& result, const Masks& masks,
                                    unsigned length, std::size_t base) {
  scan::scan_block(state, result, masks.word, masks.cr, length, base);
}

// Runs over the blocks from `base` on while they end no chunk: such a block
// only moves the counters on, with at most one cut when it holds no CR.
// Worked out without branches, since whether a block holds a CR is as good
// as random. Returns where the first other block, or the end of the whole
// blocks, starts. No call inside and kept out of line, so that everything
// the loop carries stays in registers.
[[gnu::noinline]] std::size_t run_plain(const Constants& k, const std::uint8_t* bytes,
                                        std::size_t size, std::size_t base, scan::State& state) {
  std::uint64_t piece_length = state.piece_length;
  std::uint64_t pieces_left = state.pieces_left;
  std::uint64_t last_is_word = state.last_is_word;
  std::int64_t words = state.words;
  for (; base + 64 <= size; base += 64) {
    const Masks masks = classify(k, bytes + base);
    const std::uint64_t cr = masks.cr;
    const std::uint64_t no_cr = (cr == 0) ? 1 : 0;
    const std::uint64_t with_cr = no_cr - 1;  // all ones when the block holds a CR
    const std::uint64_t grown = piece_length + 64;
    const std::uint64_t cut = no_cr & (grown >= scan::kPieceMax ? 1 : 0);
    const std::uint64_t fits =
        no_cr | (scan::lowest_bit(cr | (std::uint64_t{1} << 63)) + piece_length < scan::kPieceMax);
    const std::uint64_t pieces = (static_cast<std::uint64_t>(scan::bit_count(cr)) & with_cr) | cut;
    const std::uint64_t after_last_cr = 63 - scan::highest_bit(cr | 1);
    if (((pieces < pieces_left) & (fits != 0)) == 0) [[unlikely]]
      break;
    words += scan::bit_count(~masks.word & ((masks.word << 1) | last_is_word));
    last_is_word = masks.word >> 63;
    pieces_left -= pieces;
    piece_length = (after_last_cr & with_cr) | ((grown - cut * scan::kPieceMax) & ~with_cr);
  }
  state = scan::State{static_cast<std::uint32_t>(piece_length),
                      static_cast<std::uint32_t>(pieces_left), last_is_word, words};
  return base;
}

}  // namespace

void scan_avx2(scan::State& state, const std::uint8_t* bytes, std::size_t size,
               scan::Result& result) {
  const Constants k;
  std::size_t base = 0;
  for (;;) {
    base = run_plain(k, bytes, size, base, state);
    if (base + 64 > size) break;
    scan_general(state, result, classify(k, bytes + base), 64, base);
    base += 64;
  }
  if (base < size) {
    alignas(64) std::uint8_t tail[64] = {};
    const std::size_t count = size - base;
    for (std::size_t i = 0; i < count; ++i) tail[i] = bytes[base + i];
    scan_general(state, result, classify(k, tail), static_cast<unsigned>(count), base);
  }
}

}  // namespace quiblton::counting
