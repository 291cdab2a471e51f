#pragma once

#include <cstddef>
#include <optional>
#include <random>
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

// How text_from_alphabet() draws a text: its length, at most `longest`, then
// each byte on a roll of 0 to rolls - 1: a lower-case letter on the first
// `letters` rolls, a CR on the `crs` after them, `rare` on the last roll
// where one is given, and otherwise a byte of `alphabet`. A text mostly of
// letters has long words, one mostly of CRs many short lines.
struct AlphabetDraw {
  std::string_view alphabet;
  std::size_t longest = 0;
  int rolls = 100;
  int letters = 0;
  int crs = 0;
  std::optional<char> rare;
};

// A text drawn with `random` as `draw` says; `random` goes on from where the
// text left it.
inline std::string text_from_alphabet(std::mt19937& random, const AlphabetDraw& draw) {
  std::uniform_int_distribution<std::size_t> length(0, draw.longest);
  std::uniform_int_distribution<std::size_t> pick(0, draw.alphabet.size() - 1);
  std::uniform_int_distribution<int> roll_of(0, draw.rolls - 1);
  std::string text(length(random), 'x');
  for (char& c : text) {
    const int roll = roll_of(random);
    if (roll < draw.letters) {
      c = static_cast<char>('a' + roll % 26);
    } else if (roll < draw.letters + draw.crs) {
      c = '\r';
    } else if (roll == draw.rolls - 1 && draw.rare) {
      c = *draw.rare;
    } else {
      c = draw.alphabet[pick(random)];
    }
  }
  return text;
}

}  // namespace quiblton::test_support
