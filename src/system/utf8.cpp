/*
 * Converts one code point at a time between UTF-8 and char32_t, keeping no state between calls.
 * The decoder takes the length and the second byte's range from the lead byte, then adds six bits
 * from each byte that follows; the encoder picks the length from the size of the value.
 */
#include "system/utf8.hpp"

#include <cstdint>

namespace quiblton::system {

int decode_utf8(std::string_view bytes, char32_t& code_point, Surrogates surrogates) {
  if (bytes.empty()) return 0;
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  int length = 0;
  char32_t value = 0;
  // The second byte's range rules out overlongs, surrogates and values past U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && surrogates == Surrogates::rejected) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // 80 to C1 and F5 to FF begin no valid sequence.
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // Bytes are checked in order before running out counts as cut: E2 82 gives 0, but E2 41 gives
    // -1.
    if (static_cast<std::size_t>(i) >= bytes.size()) return 0;
    const auto b = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    if (b < low || b > high) return -1;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (b & 0x3Fu);
  }
  // Set only on success; after 0 or -1 the caller's value is untouched.
  code_point = value;
  return length;
}

void encode_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace quiblton::system
