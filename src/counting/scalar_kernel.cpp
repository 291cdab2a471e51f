#include "counting/scalar_kernel.hpp"

#include <cstring>

#include "counting/text_rules.hpp"

namespace quiblton::counting {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101U;
constexpr std::uint64_t kHigh = 0x8080808080808080U;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FU;

std::uint64_t load(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Bit 7 of each byte of x (bytes below 128) set when the byte is in lo..hi.
// Adding 128 - lo sets bit 7 from lo up, adding 127 - hi from above hi, and
// neither sum carries out of its byte.
constexpr std::uint64_t in_range(std::uint64_t x, std::uint8_t lo, std::uint8_t hi) {
  return (x + kOnes * (0x80U - lo)) & ~(x + kOnes * (0x7FU - hi));
}

// Bit 7 of each byte set when the byte is 0-9, A-Z or a-z. Bytes from 128
// up are none; or-ing 0x20 folds A-Z onto a-z and nothing else into it.
std::uint64_t word_bits(std::uint64_t v) {
  const std::uint64_t x = v & kLow7;
  return (in_range(x, '0', '9') | in_range(x | (kOnes * 0x20U), 'a', 'z')) & ~v & kHigh;
}

// The runs of word characters begun in 64 bytes at `at`; `carry` (bit 0)
// says whether the byte before them is a word character, and is left saying
// it of their last. The flags of the bytes are gathered without a multiply:
// that of byte i of word j goes to bit 8i + j, so the flag of the byte before
// is 8 bits lower, or for byte 0 of word j bit j - 1 of the top byte.
std::uint64_t block_starts(const std::uint8_t* at, std::uint64_t& carry) {
  std::uint64_t flags = 0;
  for (unsigned j = 0; j < 8; ++j) flags |= word_bits(load(at + 8 * j)) >> (7 - j);
  const std::uint64_t before = (flags << 8) | ((flags >> 55) & 0xFE) | carry;
  carry = flags >> 63;
  return static_cast<std::uint64_t>(__builtin_popcountll(flags & ~before));
}

std::uint64_t word_starts(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t starts = 0;
  std::uint64_t carry = 0;
  std::size_t at = 0;
  for (; at + 64 <= size; at += 64) starts += block_starts(bytes + at, carry);
  if (at < size) {
    // Byte 0 is no word character: the padding begins no run.
    std::uint8_t tail[64] = {};
    std::memcpy(tail, bytes + at, size - at);
    starts += block_starts(tail, carry);
  }
  return starts;
}

// Bit 7 of each byte set exactly when the byte is 0.
std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; }

// The CRs of a region as they are found, in order.
class CrTally {
 public:
  explicit CrTally(KernelTally& tally) : tally_(tally) {}

  // CRs at `first` to `last`, `count` of them, less than 253 apart.
  void add(std::uint64_t first, std::uint64_t last, std::uint64_t count) {
    constexpr std::uint64_t kPiece = kPieceLength;
    if (tally_.cr_count == 0) tally_.first_cr = first;
    // Every CR ends a piece, after the cuts of a longer stretch before it.
    tally_.cr_pieces += count + (first - last_ - 1) / kPiece;
    tally_.cr_count += count;
    tally_.last_cr = last;
    last_ = last;
  }

 private:
  KernelTally& tally_;
  std::uint64_t last_ = ~std::uint64_t{0};  // a CR before the first byte
};

// Eight bytes at a time from `from` on, for text dense with CRs.
void add_dense_crs(const std::uint8_t* bytes, std::size_t from, std::size_t size, CrTally& crs) {
  std::size_t at = from;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t cr = zero_bytes(load(bytes + at) ^ (kOnes * kCarriageReturn));
    if (cr != 0) {
      crs.add(at + static_cast<unsigned>(__builtin_ctzll(cr)) / 8,
              at + (63 - static_cast<unsigned>(__builtin_clzll(cr))) / 8,
              static_cast<std::uint64_t>(__builtin_popcountll(cr)));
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

}  // namespace

KernelResult count_scalar(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                          KernelTally& tally) {
  if (find_mark && size > 0 && std::memchr(bytes, kEndOfText, size) != nullptr) {
    return KernelResult::holds_mark;
  }
  KernelTally counted;
  counted.word_starts = word_starts(bytes, size);
  add_crs(bytes, size, counted);
  tally = counted;
  return KernelResult::counted;
}

}  // namespace quiblton::counting
