#pragma once

// The count by the rules, written apart from the program, for tests and fuzz
// targets to check it against: the first byte of the file is always read,
// and a later 26 ends the text unread (an empty file reads one 26); words are
// maximal runs of 0-9, A-Z, a-z.

#include <cstdint>
#include <string_view>

namespace quiblton::test_support {

inline bool is_plain_word_byte(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The characters the program reads of a file.
inline std::string_view plain_text_read(std::string_view file) {
  if (file.empty()) return std::string_view("\x1a", 1);
  return file.substr(0, file.find('\x1a', 1));
}

struct PlainCount {
  std::int64_t words = 0;
  std::int64_t characters = 0;

  bool operator==(const PlainCount&) const = default;
};

inline PlainCount plain_count(std::string_view file) {
  const std::string_view text = plain_text_read(file);
  PlainCount count;
  count.characters = static_cast<std::int64_t>(text.size());
  bool in_word = false;
  for (const char c : text) {
    const bool word = is_plain_word_byte(static_cast<std::uint8_t>(c));
    if (word && !in_word) ++count.words;
    in_word = word;
  }
  return count;
}

}  // namespace quiblton::test_support
