#include "counting/kernels/scalar_kernel.hpp"

#include <algorithm>
#include <cstring>

#include "counting/text_rules.hpp"

// each_block(): every x86-64 processor has SSE2; other processors get the
// same loop eight bytes at a time in a 64-bit word.
#if defined(__SSE2__)
#include "counting/kernels/scalar_blocks_sse2.hpp"
#else
#include "counting/kernels/scalar_blocks_swar.hpp"
#endif

namespace quiblton::counting {
namespace {

using namespace scalar;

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
