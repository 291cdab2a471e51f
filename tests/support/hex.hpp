#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quiblton::test_support {

// Bytes as hex pairs for failure messages, cut after `limit` bytes.
inline std::string hex(std::string_view bytes, std::size_t limit = 256) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t k = 0; k < bytes.size() && k < limit; ++k) {
    const auto b = static_cast<std::uint8_t>(bytes[k]);
    if (k > 0) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  if (bytes.size() > limit) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace quiblton::test_support
