#include "counting/scalar_kernel.hpp"

#include <cstring>

#include "counting/kernel_loop.hpp"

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

// Bit 7 of each byte set exactly when the byte is 0.
std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; }

// Bit 7 of some byte set when some byte of x is 0; the other bits are noise
// for the caller to mask off.
std::uint64_t any_zero_byte(std::uint64_t x) { return (x - kOnes) & ~x; }

// Bit 7 of byte i becomes bit i.
std::uint64_t gather(std::uint64_t bits) { return ((bits >> 7) * 0x0102040810204080U) >> 56; }

struct Swar {
  // Bit 7 of some byte of `cr`: a CR; of `mark`: a 26.
  struct Flags {
    std::uint64_t cr;
    std::uint64_t mark;
  };
  struct Block {
    std::uint64_t word;
    Flags flags;
  };

  Block classify(const std::uint8_t* at) const {
    std::uint64_t word = 0;
    Flags flags{0, 0};
    for (unsigned i = 0; i < 8; ++i) {
      const std::uint64_t v = load(at + 8 * i);
      word |= gather(word_bits(v)) << (8 * i);
      flags.cr |= any_zero_byte(v ^ (kOnes * kCarriageReturn));
      flags.mark |= any_zero_byte(v ^ (kOnes * kEndOfText));
    }
    return Block{word, flags};
  }
  Flags none() const { return Flags{0, 0}; }
  Flags merge(Flags a, Flags b) const { return Flags{a.cr | b.cr, a.mark | b.mark}; }
  bool has_cr(Flags f) const { return (f.cr & kHigh) != 0; }
  bool has_mark(Flags f) const { return (f.mark & kHigh) != 0; }
  std::uint64_t cr(const std::uint8_t* at) const {
    std::uint64_t cr = 0;
    for (unsigned i = 0; i < 8; ++i) {
      cr |= gather(zero_bytes(load(at + 8 * i) ^ (kOnes * kCarriageReturn))) << (8 * i);
    }
    return cr;
  }
};

}  // namespace

KernelResult count_scalar(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                          KernelTally& tally) {
  return kernel_loop::count(Swar{}, bytes, size, find_mark, tally);
}

}  // namespace quiblton::counting
