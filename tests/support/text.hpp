#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quiblton::test_support {

// `piece` written `times` times over.
inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace quiblton::test_support
