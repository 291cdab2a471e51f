#pragma once

#include "support/terminal_screen.hpp"

#include <cstdint>
#include <string_view>

// libvterm as the screen the console's output is shown on, to compare the
// cursor the writer keeps with the one a terminal would have.
using quiblton::test_support::TerminalScreen;

// The length of the cursor move ESC [ digits F at the start of bytes, with F
// one of finals; 0 when there is none.
inline std::size_t cursor_move(std::string_view bytes, std::string_view finals) {
  if (!bytes.starts_with("\x1b[")) return 0;
  std::size_t k = 2;
  while (k < bytes.size() && bytes[k] >= '0' && bytes[k] <= '9') ++k;
  if (k == 2 || k == bytes.size() || finals.find(bytes[k]) == std::string_view::npos) return 0;
  return k + 1;
}

// Whether bytes are well-formed UTF-8 (shortest forms, no surrogates, nothing
// past U+10FFFF) holding no C0 control but CR, LF, BS and BEL, no DEL and no C1
// control. Written apart from the writer's own decoder. On failure, `at` is the
// offset of the first offending byte.
inline bool shows_only_glyphs(std::string_view bytes, std::size_t& at) {
  std::size_t k = 0;
  while (k < bytes.size()) {
    at = k;
    const auto b = static_cast<std::uint8_t>(bytes[k]);
    if (b < 0x80) {
      if (b == 0x7F || (b < 0x20 && b != '\r' && b != '\n' && b != '\b' && b != '\a')) return false;
      ++k;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    if ((b & 0xE0) == 0xC0) {
      length = 2;
      value = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      value = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      value = b & 0x07u;
    } else {
      return false;
    }
    if (k + length > bytes.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto c = static_cast<std::uint8_t>(bytes[k + i]);
      if ((c & 0xC0) != 0x80) return false;
      value = (value << 6) | (c & 0x3Fu);
    }
    const std::uint32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < shortest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    if (value < 0xA0) return false;  // C1
    k += length;
  }
  return true;
}
