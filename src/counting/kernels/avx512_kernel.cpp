// Compiled with -mavx512f -mavx512bw -mavx512vbmi -mavx512vpopcntdq -mgfni
// -mbmi -mbmi2 -mlzcnt -mpopcnt. It includes no header that brings code: an inline function
// emitted here could be the copy the linker keeps for the whole program, and
// run on a processor without AVX-512.
//
// The loop of the other vector kernels moves a 64-bit mask of word bytes to
// a general register for every block, which bounds it well below the speed
// of the cache here. This one keeps the words in vector registers: each byte
// of a block is classified by one lookup in a 128-entry table (VBMI), a word
// start is a word byte after a byte that is none (the bytes before are read
// again one byte earlier and classified too), and the starts are summed per
// byte place, folded into totals every few hundred blocks.
//
// Blocks are taken sixteen at a time; only a batch that holds a CR (or a 26,
// when asked) does more. Its CR bits are gathered with GFNI into one bit per
// block in each byte place, counted with VPOPCNTDQ, and or-ed into one word
// that says which blocks hold a CR. Where CRs lie in blocks at most two
// apart, the stretch between them is shorter than a piece (at most 191
// characters) and cuts nothing, so the count of CRs and the last block with
// one is all that is kept; only around two whole blocks without CR in a row
// (where a stretch of 253 characters or more may lie) are the CRs placed to
// the byte, as are the first and the last of the region.
#include "counting/kernels/avx512_kernel.hpp"

#include <immintrin.h>

#include <algorithm>

#include "counting/kernels/kernel_loop.hpp"
#include "counting/text_rules.hpp"

namespace quiblton::counting {
namespace {

using kernel_loop::highest;

constexpr std::size_t kBatch = 16;  // blocks
// Byte sums are folded before one can pass 255: at most one a block.
constexpr std::size_t kFoldBatches = 15;
static_assert(kFoldBatches * kBatch <= 255);

// The class of a byte below 128; those from 128 up are none, by the lookup's
// mask.
constexpr char kWord = 0x01;
constexpr char kCr = 0x02;
constexpr char kMark = 0x04;

constexpr char class_of(int byte) {
  if (is_word_character(static_cast<std::uint8_t>(byte))) return kWord;
  if (byte == kCarriageReturn) return kCr;
  if (byte == kEndOfText) return kMark;
  return 0;
}

struct ClassTable {
  char bytes[128];
};
constexpr ClassTable make_table() {
  ClassTable t{};
  for (int b = 0; b < 128; ++b) t.bytes[b] = class_of(b);
  return t;
}
constexpr ClassTable kTable = make_table();

// Hidden from constant folding, so that the compiler keeps the constants in
// registers instead of building them again in every block.
__m512i opaque(__m512i value) {
#if defined(__AVX512F__)
  __asm__("" : "+v"(value));
#else
  // Built for the tests on a processor without AVX-512 (tests/kernels): no
  // register of the machine holds the value.
  __asm__("" : "+m"(value));
#endif
  return value;
}

// vpternlog truth tables over (a, b, c).
constexpr int kAAndNotBAndC = 0x20;
constexpr int kOr3 = 0xFE;

__m512i cr_to_bit(int b) {
  return _mm512_set1_epi64(static_cast<long long>(std::uint64_t{kCr} << (8 * (7 - b))));
}

// Block b of bytes[0, size), those past the end read as 0 (no class).
__m512i load_tail(const std::uint8_t* bytes, std::size_t size, std::size_t b) {
  const std::size_t left = size - b * kBlock;
  const __mmask64 valid = left >= kBlock ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
  return _mm512_maskz_loadu_epi8(valid, bytes + b * kBlock);
}

// What the shared CR placing needs: the CRs of 64 bytes, of which those
// past the end of the region are none.
struct CrPlacer {
  const std::uint8_t* bytes;
  std::size_t size;
  std::uint64_t cr(const std::uint8_t* at) const {
    const auto b = static_cast<std::size_t>(at - bytes) / kBlock;
    return _mm512_cmpeq_epi8_mask(load_tail(bytes, size, b), _mm512_set1_epi8(kCarriageReturn));
  }
};

class Avx512 {
 public:
  // Without `crs` the words alone are counted: no batch has a CR looked at.
  Avx512(const std::uint8_t* bytes, std::size_t size, bool find_mark, bool crs)
      : bytes_(bytes),
        size_(size),
        flags_(opaque(_mm512_set1_epi8((find_mark ? kMark : 0) | (crs ? kCr : 0)))),
        find_mark_(find_mark) {}

  KernelResult run(KernelTally& tally) {
    const std::size_t whole = size_ / kBlock;
    const std::size_t blocks = (size_ + kBlock - 1) / kBlock;
    // The first batch and the last are read with masks: nothing may be read
    // before the first byte or after the last.
    std::size_t block = std::min(kBatch, blocks);
    if (block > 0 && !batch<true>(0, block)) return KernelResult::holds_mark;
    std::size_t batches = 1;
    for (; block + kBatch <= whole; block += kBatch) {
      if (!batch<false>(block, kBatch)) return KernelResult::holds_mark;
      if (++batches == kFoldBatches) {
        fold_sums();
        batches = 0;
      }
    }
    if (block < blocks && !batch<true>(block, blocks - block)) return KernelResult::holds_mark;
    fold_sums();
    kernel_loop::place_last_cr(placer_, crs_, bytes_);
    tally.word_starts = sum(start_total_);
    tally.cr_count = sum(cr_total_);
    tally.cr_pieces = tally.cr_count + crs_.cr_pieces;
    tally.first_cr = crs_.first_cr;
    tally.last_cr = crs_.last_cr;
    return KernelResult::counted;
  }

 private:
  [[gnu::always_inline]] __m512i load(std::size_t b, bool tail) const {
    return tail ? load_tail(bytes_, size_, b) : _mm512_loadu_si512(bytes_ + b * kBlock);
  }

  [[gnu::always_inline]] __m512i classes(__m512i v) const {
    return _mm512_permutex2var_epi8(low_table_, _mm512_min_epu8(v, high_bit_), high_table_);
  }

  // Byte i: the class of the byte before byte i of block b, whose classes
  // are c. Read again from memory one byte earlier: a second lookup costs
  // less than moving the classes across the lanes of the register.
  [[gnu::always_inline]] __m512i before(std::size_t b, __m512i c, bool tail) const {
    if (!tail) return classes(_mm512_loadu_si512(bytes_ + b * kBlock - 1));
    // Nothing before the first byte: the classes moved up one byte.
    if (b == 0) return _mm512_alignr_epi8(c, _mm512_maskz_alignr_epi32(0xFFF0, c, c, 12), 15);
    const std::size_t left = size_ - b * kBlock + 1;
    const __mmask64 valid = left >= kBlock ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    return classes(_mm512_maskz_loadu_epi8(valid, bytes_ + b * kBlock - 1));
  }

  // Blocks `first` to `first + n - 1`; false when they hold a 26 that was
  // asked for.
  template <bool kTail>
  [[gnu::always_inline]] bool batch(std::size_t first, std::size_t n) {
    __m512i c[kBatch];
#pragma GCC unroll 16
    for (std::size_t b = 0; b < (kTail ? n : kBatch); ++b) {
      c[b] = classes(load(first + b, kTail));
      const __m512i starts =
          _mm512_ternarylogic_epi32(c[b], before(first + b, c[b], kTail), word_, kAAndNotBAndC);
      start_sums_ = _mm512_add_epi8(start_sums_, starts);
    }
    for (std::size_t b = kTail ? n : kBatch; b < kBatch; ++b) c[b] = _mm512_setzero_si512();
    __m512i any = _mm512_or_si512(c[0], c[1]);
#pragma GCC unroll 8
    for (std::size_t b = 2; b < kBatch; b += 2)
      any = _mm512_ternarylogic_epi32(any, c[b], c[b + 1], kOr3);
    if (_mm512_test_epi64_mask(any, flags_) == 0) [[likely]] {
      crs_.empty_run = kEmptyBlocksForCut;
      return true;
    }
    if (find_mark_ && _mm512_test_epi64_mask(any, mark_) != 0) return false;
    // Bit b of byte i of crs[g]: byte i of block 8g + b is a CR. The bits set
    // are the batch's CRs; or-ed over the bytes, bit b says that block holds
    // one.
    __m512i crs[kBatch / 8];
#pragma GCC unroll 2
    for (std::size_t g = 0; g < kBatch / 8; ++g) {
      const __m512i* in = c + 8 * g;
      crs[g] = _mm512_setzero_si512();
#pragma GCC unroll 4
      for (std::size_t b = 0; b < 8; b += 2) {
        crs[g] = _mm512_ternarylogic_epi32(
            crs[g], _mm512_gf2p8affine_epi64_epi8(in[b], cr_to_bit_[b], 0),
            _mm512_gf2p8affine_epi64_epi8(in[b + 1], cr_to_bit_[b + 1], 0), kOr3);
      }
    }
    cr_total_ = _mm512_add_epi64(
        cr_total_, _mm512_add_epi64(_mm512_popcnt_epi64(crs[0]), _mm512_popcnt_epi64(crs[1])));
    // Bytes of the two paired in 16-bit lanes, or-ed over the lanes.
    add_cr_blocks(first, or_of_lanes(_mm512_or_si512(_mm512_unpacklo_epi8(crs[0], crs[1]),
                                                     _mm512_unpackhi_epi8(crs[0], crs[1]))));
    return true;
  }

  // The 16-bit lanes of v or-ed together.
  [[gnu::always_inline]] static std::uint64_t or_of_lanes(__m512i v) {
    const __m256i half = _mm256_or_si256(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0),
                                         _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
    const __m128i quarter =
        _mm_or_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    std::uint64_t x = static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_or_si128(quarter, _mm_unpackhi_epi64(quarter, quarter))));
    x |= x >> 32;
    x |= x >> 16;
    return x & 0xFFFF;
  }

  // The blocks first + i with bit i of `held` set hold a CR, and no other
  // of the batch.
  [[gnu::always_inline]] void add_cr_blocks(std::size_t first, std::uint64_t held) {
    if (held == 0) return;
    const std::uint64_t empty = ~held & ((std::uint64_t{1} << kBatch) - 1);
    const bool placed = crs_.first_cr == kNoCrYet || kernel_loop::two_empty_in_a_row(crs_, empty);
    const std::uint64_t last = highest(held);
    crs_.empty_run = std::min<std::uint64_t>(kBatch - 1 - last, kEmptyBlocksForCut);
    if (!placed) [[likely]] {
      crs_.last_cr_block = first + last;
      crs_.last_cr_placed = false;
      return;
    }
    kernel_loop::place_held_crs(placer_, crs_, bytes_, first * kBlock, held);
  }

  // The sum of the eight quadwords. Not _mm512_reduce_add_epi64: GCC 12
  // warns of the undefined vector it starts from.
  static std::uint64_t sum(__m512i quads) {
    std::uint64_t lanes[8];
    _mm512_storeu_si512(lanes, quads);
    std::uint64_t total = 0;
    for (const std::uint64_t lane : lanes) total += lane;
    return total;
  }

  void fold_sums() {
    const __m512i zero = _mm512_setzero_si512();
    start_total_ = _mm512_add_epi64(start_total_, _mm512_sad_epu8(start_sums_, zero));
    start_sums_ = zero;
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  __m512i low_table_ = opaque(_mm512_loadu_si512(kTable.bytes));
  __m512i high_table_ = opaque(_mm512_loadu_si512(kTable.bytes + 64));
  __m512i high_bit_ = opaque(_mm512_set1_epi8(0x7F));
  __m512i word_ = opaque(_mm512_set1_epi8(kWord));
  __m512i mark_ = opaque(_mm512_set1_epi8(kMark));
  // For gf2p8affine: bit b of each byte the CR bit of the class, the others
  // clear. Row 7 - j of the matrix makes bit j.
  __m512i cr_to_bit_[8] = {cr_to_bit(0), cr_to_bit(1), cr_to_bit(2), cr_to_bit(3),
                           cr_to_bit(4), cr_to_bit(5), cr_to_bit(6), cr_to_bit(7)};
  __m512i flags_;
  bool find_mark_;

  __m512i start_sums_ = _mm512_setzero_si512();
  __m512i start_total_ = _mm512_setzero_si512();
  __m512i cr_total_ = _mm512_setzero_si512();
  CrPlacer placer_{bytes_, size_};
  kernel_loop::Carried crs_;  // the CRs placed, and where the last lies
};

}  // namespace

KernelResult count_avx512(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                          KernelTally& tally) {
  Avx512 k(bytes, size, find_mark, true);
  return k.run(tally);
}

KernelResult count_avx512_words(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                                KernelTally& tally) {
  Avx512 k(bytes, size, find_mark, false);
  return k.run(tally);
}

}  // namespace quiblton::counting
