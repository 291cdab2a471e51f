#include "counting/scalar_engine.hpp"

#include <array>

#include "counting/block_engine.hpp"
#include "counting/text_rules.hpp"

namespace quiblton::counting {
namespace {

// Bit 0: a word character; bit 32: CR. Shifting an entry by i < 32 and
// or-ing builds the word mask of 32 bytes in the low half and their CR mask
// in the high half at once.
constexpr std::array<std::uint64_t, 256> make_class_table() {
  std::array<std::uint64_t, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    const auto byte = static_cast<std::uint8_t>(c);
    table[c] = (is_word_character(byte) ? 1U : 0U) |
               (byte == kCarriageReturn ? std::uint64_t{1} << 32 : 0U);
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kClass = make_class_table();

std::uint64_t classes_of(const std::uint8_t* bytes, unsigned count) {
  std::uint64_t packed = 0;
  for (unsigned i = 0; i < count; ++i) packed |= kClass[bytes[i]] << i;
  return packed;
}

void scan_masks(scan::State& state, scan::Result& result, const std::uint8_t* bytes,
                unsigned length, std::size_t base) {
  const unsigned low_count = length < 32 ? length : 32;
  const std::uint64_t low = classes_of(bytes, low_count);
  const std::uint64_t high = classes_of(bytes + low_count, length - low_count);
  const std::uint64_t word = (low & 0xFFFFFFFFU) | (high << 32);
  const std::uint64_t cr = (low >> 32) | (high & ~std::uint64_t{0xFFFFFFFFU});
  scan::scan_block(state, result, word, cr, length, base);
}

static_assert(scan::kPieceMax == kPieceLength && scan::kPiecesPerChunk == kChunkPieces &&
              scan::kCR == kCarriageReturn && scan::kEndMark == kEndOfText);

}  // namespace

void scan_scalar(scan::State& state, const std::uint8_t* bytes, std::size_t size,
                 scan::Result& result) {
  std::size_t base = 0;
  for (; base + 64 <= size; base += 64) scan_masks(state, result, bytes + base, 64, base);
  if (base < size)
    scan_masks(state, result, bytes + base, static_cast<unsigned>(size - base), base);
}

std::unique_ptr<Engine> make_scalar_engine() { return std::make_unique<BlockEngine>(scan_scalar); }

}  // namespace quiblton::counting
