#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "counting/text_rules.hpp"
#include "engine_cases.hpp"
#include "reference/slot_engine.hpp"
#include "support/text.hpp"

namespace quiblton::counting {
namespace {

using testing::count_word_runs;
using testing::engine_cases;
using testing::expect_engine_counts;
using testing::hex;
using testing::reference_chunk_ends;
using testing::repeat;
using testing::run_engine;

TEST(SlotEngine, CountsTheTableOfCases) {
  for (const testing::EngineCase& c : engine_cases()) {
    SCOPED_TRACE(c.name + ": " + hex(c.text));
    // The table's own figures and the plain reference agree.
    EXPECT_EQ(count_word_runs(c.text), c.expected);
    expect_engine_counts(make_slot_engine, c.text);
  }
}

// A run of word characters still open at a chunk end is decided by the next
// chunk; one open at the end of the text counts.
TEST(SlotEngine, ReportsTheCountersAtEveryChunkEnd) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<Counters> chunk_ends;
  };
  const std::vector<Case> cases = {
      {"ten lines of two words", repeat("ab cd\r\n", 10), {{18, 62}, {20, 70}}},
      {"a word open at the chunk end",
       std::string(kPieceLength * kChunkPieces, 'a') + " x",
       {{0, 2277}, {2, 2279}}},
      {"a word closed by the first byte of the next chunk",
       std::string(kPieceLength * kChunkPieces, 'a') + "\n",
       {{0, 2277}, {1, 2278}}},
      {"three chunks", repeat("w\r", 20) + "end", {{9, 18}, {18, 36}, {21, 43}}},
      {"26 ends the second chunk", repeat("w\r", 12) + "\x1a" + "more", {{9, 18}, {12, 24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + hex(c.text));
    EXPECT_EQ(reference_chunk_ends(c.text), c.chunk_ends);
    const auto engine = make_slot_engine();
    EXPECT_EQ(run_engine(*engine, c.text, 1).chunk_ends, c.chunk_ends);
  }
}

// A chunk ends only when the byte after it arrives: a text of exactly nine
// lines ends no chunk before finish(), and finish() then ends it.
TEST(SlotEngine, EndsTheLastChunkAtFinish) {
  const auto engine = make_slot_engine();
  const std::string text = repeat("ab\r", 9);
  const Progress fed = engine->feed(testing::bytes_of(text));
  EXPECT_FALSE(fed.chunk_ended);
  EXPECT_FALSE(fed.text_ended);
  const Progress finished = engine->finish();
  EXPECT_TRUE(finished.chunk_ended);
  EXPECT_TRUE(finished.text_ended);
  EXPECT_EQ(finished.at_chunk_end, (Counters{9, 27}));
  const Progress again = engine->finish();
  EXPECT_FALSE(again.chunk_ended);
  EXPECT_EQ(again.at_chunk_end, (Counters{9, 27}));
}

// Texts drawn from the bytes that matter, with long lines, short lines and
// rare end-of-text marks, against the plain references.
TEST(SlotEngine, MatchesThePlainReferenceOnGeneratedTexts) {
  const std::string alphabet = "aZ09 \r\n" + std::string(1, '\0') + "\x80\xff\x8b.'-";
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 random(seed);
    // Some texts are mostly letters, so pieces are cut at 253 inside words;
    // a 26 on one byte in 100 of some.
    const std::string text = test_support::text_from_alphabet(
        random,
        {.alphabet = alphabet,
         .longest = seed % 3 == 0 ? 6000u : 700u,
         .rolls = 100,
         .letters = static_cast<int>(seed % 4) * 30,
         .rare = seed % 5 == 0 ? std::optional(static_cast<char>(kEndOfText)) : std::nullopt});
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_engine_counts(make_slot_engine, text);
  }
}

TEST(WordCharacter, IsExactlyDigitsAndAsciiLetters) {
  std::string words;
  for (int c = 0; c < 256; ++c) {
    if (is_word_character(static_cast<std::uint8_t>(c))) words += static_cast<char>(c);
  }
  EXPECT_EQ(words, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

}  // namespace
}  // namespace quiblton::counting
