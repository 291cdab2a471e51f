#include "counting/kernels/scalar_kernel.hpp"

#include <algorithm>
#include <cstring>

#include "counting/text_rules.hpp"

// Every x86-64 processor has SSE2; other processors get the same loop eight
// bytes at a time in a 64-bit word.
#if defined(__SSE2__)
#include <emmintrin.h>
#define QUIBLTON_SCALAR_SSE2 1
#else
#define QUIBLTON_SCALAR_SSE2 0
#endif

namespace quiblton::counting {
namespace {

// A block is eight words of eight bytes, or four SSE2 vectors of 16.
static_assert(kBlock == 64, "a block's flags fill one 64-bit word, 8 bits per word of bytes");
constexpr std::uint64_t kOnes = 0x0101010101010101U;
constexpr std::uint64_t kHigh = 0x8080808080808080U;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FU;
// The number of no block: far enough back that a CR in any block is placed
// (more than kEmptyBlocksForCut blocks after it).
constexpr std::uint64_t kNoBlock = 0 - (kEmptyBlocksForCut + 1);

std::uint64_t load(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The bits set in x. Without the instruction for it (x86-64 before POPCNT,
// which this kernel must run on) the compiler calls a library function, and
// must keep the loop's state out of the registers the call may change.
std::uint64_t bit_count(std::uint64_t x) {
#if defined(__x86_64__) && !defined(__POPCNT__)
  x -= (x >> 1) & 0x5555555555555555U;
  x = (x & 0x3333333333333333U) + ((x >> 2) & 0x3333333333333333U);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FU;
  return (x * kOnes) >> 56;
#else
  return static_cast<std::uint64_t>(__builtin_popcountll(x));
#endif
}

// What the blocks of a region hold, summed. each_block<kCrs>(bytes, size,
// gap) sums them for the blocks of 64 bytes in bytes[0, size), the CRs only
// with kCrs, and then calls gap(b, before) for each block b that holds a CR
// with kEmptyBlocksForCut blocks or more between it and block `before`, the
// last that did (kNoBlock for none). The last block is padded with 0: byte 0
// is no word character and no CR, so the padding counts nothing.
struct Sums {
  std::uint64_t starts = 0;  // runs of word characters begun
  std::uint64_t crs = 0;     // CRs, when asked for
  std::uint64_t last_cr_block = kNoBlock;
};

#if QUIBLTON_SCALAR_SSE2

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
[[gnu::always_inline]] inline Sums each_block(const std::uint8_t* bytes, std::size_t size,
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

#else

// Bit 7 of each byte of x (bytes below 128) set when the byte is in lo..hi.
// Adding 128 - lo sets bit 7 from lo up, adding 127 - hi from above hi, and
// neither sum carries out of its byte; the first sum is the larger, so its
// bit 7 is set wherever the second's is, and an exclusive or leaves lo..hi.
constexpr std::uint64_t in_range(std::uint64_t x, std::uint8_t lo, std::uint8_t hi) {
  return (x + kOnes * (0x80U - lo)) ^ (x + kOnes * (0x7FU - hi));
}

// Bit 7 of each byte set when the byte is 0-9, A-Z or a-z, from x = v with
// bit 7 of each byte cleared and low = the bytes of v below 128 (bit 7 set).
// Or-ing 0x20 folds A-Z onto a-z and nothing else into it.
std::uint64_t word_bits(std::uint64_t x, std::uint64_t low) {
  return (in_range(x, '0', '9') | in_range(x | (kOnes * 0x20U), 'a', 'z')) & low;
}

// What one block of 64 bytes holds.
struct Block {
  std::uint64_t starts = 0;  // runs of word characters begun in it
  std::uint64_t crs = 0;     // CRs, when asked for
  std::uint64_t high = 0;    // nonzero when a byte is 128 or more
};

// The runs of word characters begun in 64 bytes at `at`, and with kCrs its
// CRs; `carry` (bit 0) says whether the byte before them is a word
// character, and is left saying it of their last. The flags of the bytes
// are gathered without a multiply: that of byte i of word j goes to bit
// 8i + j, so the flag of the byte before is 8 bits lower, or for byte 0 of
// word j bit j - 1 of the top byte. The CRs are counted in each byte's
// place, at most 8 there, and summed once for the block.
//
// kAscii: the bytes are taken to be below 128, which spares clearing and
// testing bit 7 of each. When `high` says some was not, the block counts
// nothing and `carry` is left as it was.
template <bool kCrs, bool kAscii>
[[gnu::always_inline]] inline Block block(const std::uint8_t* at, std::uint64_t& carry) {
  std::uint64_t flags = 0;
  std::uint64_t others = 0;
  std::uint64_t high = 0;
  for (unsigned j = 0; j < kBlock / 8; ++j) {
    const std::uint64_t v = load(at + 8 * j);
    const std::uint64_t x = kAscii ? v : v & kLow7;
    const std::uint64_t low = kAscii ? kHigh : ~v & kHigh;
    high |= v;
    // Each word's flags come in at bit 7 of the bytes and move down one
    // place with each word after it: one constant, where shifting each by
    // its own distance asks the compiler for a mask of its own for each.
    flags = (flags >> 1) | word_bits(x, low);
    // Bit 7 of (x ^ CR) + 127 is clear in the CRs' places and set in the
    // others; with any bytes, or-ing v sets it in 141's place too. The other
    // places are counted, one shift and mask fewer than for the CRs.
    if constexpr (kCrs) {
      others += ((((x ^ (kOnes * kCarriageReturn)) + kLow7) | (kAscii ? 0 : v)) >> 7) & kOnes;
    }
  }
  const std::uint64_t before = (flags << 8) | ((flags >> 55) & 0xFE) | carry;
  Block b;
  b.high = high & kHigh;
  if (kAscii && b.high != 0) return b;
  carry = flags >> 63;
  b.starts = bit_count(flags & ~before);
  if constexpr (kCrs) b.crs = kBlock - ((others * kOnes) >> 56);
  return b;
}

// Calls add(block) for each block of 64 bytes in bytes[0, size), the last
// one padded with 0: byte 0 is no word character and no CR, so the padding
// counts nothing. A block is read as ASCII first; one that is not is read
// again as any bytes, and so are those after it until one is ASCII, so that
// a text in another script is not read twice.
template <bool kCrs, class Add>
[[gnu::always_inline]] inline void blocks(const std::uint8_t* bytes, std::size_t size, Add add) {
  std::uint64_t carry = 0;
  std::size_t at = 0;
  while (at + kBlock <= size) {
    const Block b = block<kCrs, true>(bytes + at, carry);
    if (b.high == 0) [[likely]] {
      add(b);
      at += kBlock;
      continue;
    }
    for (bool high = true; high && at + kBlock <= size; at += kBlock) {
      const Block h = block<kCrs, false>(bytes + at, carry);
      add(h);
      high = h.high != 0;
    }
  }
  if (at < size) {
    std::uint8_t tail[kBlock] = {};
    std::memcpy(tail, bytes + at, size - at);
    add(block<kCrs, false>(tail, carry));
  }
}

// The sums from the blocks' own counts.
template <bool kCrs, class Gap>
[[gnu::always_inline]] inline Sums each_block(const std::uint8_t* bytes, std::size_t size,
                                              Gap gap) {
  Sums sums;
  std::uint64_t b = 0;
  blocks<kCrs>(bytes, size, [&](const Block& k) {
    sums.starts += k.starts;
    if constexpr (kCrs) {
      sums.crs += k.crs;
      if (k.crs != 0 && b - sums.last_cr_block > kEmptyBlocksForCut) [[unlikely]] {
        gap(b, sums.last_cr_block);
      }
      sums.last_cr_block = k.crs != 0 ? b : sums.last_cr_block;
    }
    ++b;
  });
  return sums;
}

#endif

std::uint64_t word_starts(const std::uint8_t* bytes, std::size_t size) {
  return each_block<false>(bytes, size, [](std::uint64_t, std::uint64_t) {}).starts;
}

// Bit 7 of each byte set exactly when the byte is 0.
std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; }

// The CRs of a region as they are found, in order.
class CrTally {
 public:
  explicit CrTally(KernelTally& tally) : tally_(tally) {}

  // CRs at `first` to `last`, `count` of them, less than 253 apart.
  void add(std::uint64_t first, std::uint64_t last, std::uint64_t count) {
    if (tally_.cr_count == 0) tally_.first_cr = first;
    // Every CR ends a piece, after the cuts of a longer stretch before it.
    tally_.cr_pieces += count + cuts_before_cr(first - last_);
    tally_.cr_count += count;
    tally_.last_cr = last;
    last_ = last;
  }

 private:
  KernelTally& tally_;
  std::uint64_t last_ = kNoCrYet;  // a CR before the first byte
};

// Eight bytes at a time from `from` on, for text dense with CRs.
void add_dense_crs(const std::uint8_t* bytes, std::size_t from, std::size_t size, CrTally& crs) {
  std::size_t at = from;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t cr = zero_bytes(load(bytes + at) ^ (kOnes * kCarriageReturn));
    if (cr != 0) {
      crs.add(at + static_cast<unsigned>(__builtin_ctzll(cr)) / 8,
              at + (63 - static_cast<unsigned>(__builtin_clzll(cr))) / 8, bit_count(cr));
    }
  }
  for (; at < size; ++at) {
    if (bytes[at] == kCarriageReturn) crs.add(at, at, 1);
  }
}

// The CRs found one after the other with memchr: on text with CRs a line at
// a time, on text without them in one pass. Where they come close together,
// a call for each would cost more than looking at every byte.
void add_crs(const std::uint8_t* bytes, std::size_t size, KernelTally& tally) {
  CrTally crs(tally);
  int close = 0;  // CRs in a row found less than 16 bytes after the one before
  for (std::size_t at = 0; at < size;) {
    if (close == 8) {
      add_dense_crs(bytes, at, size, crs);
      return;
    }
    const void* found = std::memchr(bytes + at, kCarriageReturn, size - at);
    if (found == nullptr) return;
    const auto offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
    crs.add(offset, offset, 1);
    close = offset - at < 16 ? close + 1 : 0;
    at = offset + 1;
  }
}

// The offset of the first or the last CR of block b of bytes[0, size),
// which holds one.
std::uint64_t first_cr_in(const std::uint8_t* bytes, std::size_t size, std::uint64_t b) {
  std::uint64_t at = b * kBlock;
  while (bytes[at] != kCarriageReturn && at + 1 < size) ++at;
  return at;
}
std::uint64_t last_cr_in(const std::uint8_t* bytes, std::size_t size, std::uint64_t b) {
  std::uint64_t at = std::min<std::uint64_t>((b + 1) * kBlock - 1, size - 1);
  while (bytes[at] != kCarriageReturn && at > b * kBlock) --at;
  return at;
}

// Text with a CR on every line: the CRs counted in the pass over the words,
// block by block. Only where kEmptyBlocksForCut blocks without CR lie
// between CRs can the stretch between them be cut, and only there, rarely,
// are the CRs placed to the byte, with the first and the last.
void count_with_crs(const std::uint8_t* bytes, std::size_t size, KernelTally& tally) {
  KernelTally t;
  const Sums sums = each_block<true>(bytes, size, [&](std::uint64_t b, std::uint64_t before) {
    const std::uint64_t first = first_cr_in(bytes, size, b);
    // Before the first CR, a piece begins at byte 0: a CR at offset -1.
    const std::uint64_t last = before == kNoBlock ? kNoCrYet : last_cr_in(bytes, size, before);
    if (before == kNoBlock) t.first_cr = first;
    t.cr_pieces += cuts_before_cr(first - last);
  });
  t.word_starts = sums.starts;
  t.cr_count = sums.crs;
  if (t.cr_count > 0) t.last_cr = last_cr_in(bytes, size, sums.last_cr_block);
  // Every CR ends a piece.
  t.cr_pieces += t.cr_count;
  tally = t;
}

// How the CRs of the text lie, judged by the first few: close enough
// together that finding each with memchr would cost more than counting them
// with the words, or not.
enum class Crs { none, sparse, dense };

Crs crs_of(const std::uint8_t* bytes, std::size_t size) {
  constexpr int kLooked = 8;
  constexpr std::size_t kSpan = kLooked * 128;
  const void* found = std::memchr(bytes, kCarriageReturn, size);
  if (found == nullptr) return Crs::none;
  const auto first = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
  const std::size_t end = std::min(size, first + kSpan);
  std::size_t at = first + 1;
  for (int n = 0; n < kLooked; ++n) {
    if (at >= end) return Crs::sparse;
    found = std::memchr(bytes + at, kCarriageReturn, end - at);
    if (found == nullptr) return Crs::sparse;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes) + 1;
  }
  return Crs::dense;
}

}  // namespace

KernelResult count_scalar(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                          KernelTally& tally) {
  if (find_mark && size > 0 && std::memchr(bytes, kEndOfText, size) != nullptr) {
    return KernelResult::holds_mark;
  }
  KernelTally counted;
  switch (crs_of(bytes, size)) {
    case Crs::none:
      counted.word_starts = word_starts(bytes, size);
      break;
    case Crs::sparse:
      counted.word_starts = word_starts(bytes, size);
      add_crs(bytes, size, counted);
      break;
    case Crs::dense:
      count_with_crs(bytes, size, counted);
      break;
  }
  tally = counted;
  return KernelResult::counted;
}

KernelResult count_scalar_words(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                                KernelTally& tally) {
  if (find_mark && size > 0 && std::memchr(bytes, kEndOfText, size) != nullptr) {
    return KernelResult::holds_mark;
  }
  tally = KernelTally{};
  tally.word_starts = word_starts(bytes, size);
  return KernelResult::counted;
}

}  // namespace quiblton::counting
