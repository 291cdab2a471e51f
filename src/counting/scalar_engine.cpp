#include "counting/scalar_engine.hpp"

#include <array>
#include <cstring>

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

scan::BlockMasks masks_of(const std::uint8_t* bytes, unsigned length) {
  const unsigned low_count = length < 32 ? length : 32;
  const std::uint64_t low = classes_of(bytes, low_count);
  const std::uint64_t high = classes_of(bytes + low_count, length - low_count);
  const std::uint64_t cr = (low >> 32) | (high & ~std::uint64_t{0xFFFFFFFFU});
  return scan::BlockMasks{(low & 0xFFFFFFFFU) | (high << 32), cr,
                          cr != 0 ? scan::lowest_bit(cr) : 64, scan::highest_bit(cr | 1) + 1};
}

static_assert(scan::kPieceMax == kPieceLength && scan::kPiecesPerChunk == kChunkPieces &&
              scan::kCR == kCarriageReturn && scan::kEndMark == kEndOfText);

}  // namespace

bool scan_scalar(scan::State& state, const std::uint8_t* bytes, std::size_t size,
                 scan::Result& result, bool find_mark) {
  if (size == 0) return false;
  if (find_mark && std::memchr(bytes, scan::kEndMark, size) != nullptr) return true;
  // At least the last byte is left to scan_block.
  const std::size_t blocks_end = (size - 1) / 64 * 64;
  scan::scan_blocks(state, result, blocks_end,
                    [&](std::size_t base) { return masks_of(bytes + base, 64); });
  const auto length = static_cast<unsigned>(size - blocks_end);
  const scan::BlockMasks tail = masks_of(bytes + blocks_end, length);
  scan::scan_block(state, result, tail.word, tail.cr, length, blocks_end);
  return false;
}

std::unique_ptr<Engine> make_scalar_engine() { return std::make_unique<BlockEngine>(scan_scalar); }

}  // namespace quiblton::counting
