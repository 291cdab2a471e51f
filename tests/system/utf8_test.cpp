/*
 * Checks decode_utf8 and encode_utf8 against hand-written bytes and against each other. The
 * decoder's result is a length: 1 to 4 for a whole sequence at the front, 0 when more bytes could
 * still complete one, -1 when none could. A table fixes these outcomes, then surrogates are tried
 * in both modes, then code points go out and back.
 */
#include "system/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/hex.hpp"

namespace quiblton::system {
namespace {

using test_support::hex;

TEST(Utf8, DecodesWholeSequencesAndTellsAPartOneFromAnInvalidOne) {
  struct Row {
    std::string_view bytes;
    int length;  // 0: needs more, -1: never valid
    char32_t code_point;
  };
  const Row rows[] = {
      {"A", 1, U'A'},
      {"\xC3\xA9", 2, U'\u00E9'},
      {"\xE2\x82\xAC", 3, U'\u20AC'},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
      {"\xE2\x82\xACrest", 3, U'\u20AC'},  // only the first sequence
      {"", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\x80", -1, 0},              // a continuation byte alone
      {"\xC0\xAF", -1, 0},          // overlong
      {"\xC1\xBF", -1, 0},          // overlong
      {"\xE0\x9F\xBF", -1, 0},      // overlong
      {"\xF0\x8F\xBF\xBF", -1, 0},  // overlong
      {"\xF4\x90\x80\x80", -1, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", -1, 0},  // past U+10FFFF
      {"\xED\xA0\x80", -1, 0},      // a surrogate
      {"\xC3\x28", -1, 0},          // no continuation
      {"\xFF", -1, 0},
  };
  for (const Row& row : rows) {
    char32_t code_point = 0;
    EXPECT_EQ(decode_utf8(row.bytes, code_point), row.length) << hex(row.bytes);
    // Compared only after a success: the zeros in the other rows are fillers and say nothing about
    // what a failed decode leaves behind.
    if (row.length > 0) {
      EXPECT_EQ(code_point, row.code_point) << hex(row.bytes);
    }
  }
}

TEST(Utf8, TakesALoneSurrogateOnlyWhenAllowed) {
  // The first and the last surrogate. ED A0 80 gives 0xD000 + 0x20 * 64 = 0xD800, and ED BF BF
  // gives 0xDFFF.
  for (const std::string_view bytes : {"\xED\xA0\x80", "\xED\xBF\xBF"}) {
    char32_t code_point = 0;
    EXPECT_EQ(decode_utf8(bytes, code_point, Surrogates::rejected), -1) << hex(bytes);
    EXPECT_EQ(decode_utf8(bytes, code_point, Surrogates::allowed), 3) << hex(bytes);
    std::string again;
    encode_utf8(code_point, again);
    EXPECT_EQ(again, bytes);
  }
}

TEST(Utf8, EncodesEveryLengthAndDecodesItBack) {
  // The values on both sides of each change of length: 7F is the last of one byte, 7FF of two, and
  // 10000 the first of four.
  for (const char32_t code_point :
       {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string bytes;
    encode_utf8(code_point, bytes);
    char32_t back = 0;
    ASSERT_EQ(decode_utf8(bytes, back), static_cast<int>(bytes.size())) << hex(bytes);
    EXPECT_EQ(back, code_point) << hex(bytes);
  }
}

}  // namespace
}  // namespace quiblton::system
