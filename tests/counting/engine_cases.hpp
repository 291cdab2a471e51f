#pragma once

// What every counting engine must give, and the helpers to check an engine
// against it: a table of texts with their counts, a plain reference count of
// word runs, and a driver that feeds a text in reads of a given size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "counting/dispatch_queries.hpp"
#include "counting/engine.hpp"
#include "counting/text_rules.hpp"

#include "kernels/kernels_under_test.hpp"
#include "support/hex.hpp"
#include "support/text.hpp"
#include "support/word_count.hpp"

namespace quiblton::counting {

// Found by argument-dependent lookup, so failures print the counters.
inline std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "{COUNT " << c.COUNT << ", COUNT2 " << c.COUNT2 << "}";
}

}  // namespace quiblton::counting

namespace quiblton::counting::testing {

// So that a failing case names the kernel.
inline void PrintTo(const KernelUnderTest& k, std::ostream* out) { *out << k.label; }

inline std::string kernel_label(const ::testing::TestParamInfo<KernelUnderTest>& param) {
  return param.param.label;
}

// In a test's SetUp: skips it when this processor runs the kernel neither
// natively nor emulated.
#define QUIBLTON_SKIP_UNLESS_RUNS_HERE(k)                      \
  do {                                                         \
    if (!(k).runs)                                             \
      GTEST_SKIP() << "this processor runs the " << (k).label  \
                   << " kernel neither natively nor emulated"; \
  } while (false)

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using test_support::hex;

// The plain count: characters read, and maximal runs of word characters in them.
inline Counters count_word_runs(std::string_view file) {
  const test_support::PlainCount plain = test_support::plain_count(file);
  return Counters{plain.words, plain.characters};
}

// The counters at every chunk end, worked out from offsets alone: a piece ends
// at a CR, after 253 characters or at the end of the text; nine pieces or the
// end of the text end a chunk. A run of word characters counts once a non-word
// character follows it, or at the end of the text.
inline std::vector<Counters> reference_chunk_ends(std::string_view file) {
  const std::string_view text = test_support::plain_text_read(file);
  std::vector<Counters> ends;
  Counters now;
  bool in_word = false;
  int piece_length = 0;
  int pieces = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<std::uint8_t>(text[k]);
    const bool word = test_support::is_plain_word_byte(c);
    if (in_word && !word) ++now.COUNT;
    in_word = word;
    ++now.COUNT2;
    ++piece_length;
    const bool last = k + 1 == text.size();
    if (last || c == kCarriageReturn || piece_length == kPieceLength) {
      piece_length = 0;
      ++pieces;
      if (last || pieces == kChunkPieces) {
        pieces = 0;
        if (last && in_word) ++now.COUNT;
        ends.push_back(now);
      }
    }
  }
  return ends;
}

struct EngineCase {
  std::string name;
  std::string text;
  Counters expected;
};

using test_support::repeat;

// Texts with their totals, chosen at the places where pieces, chunks and the
// end of the text meet words.
inline const std::vector<EngineCase>& engine_cases() {
  static const std::vector<EngineCase> cases = [] {
    const std::string nine_lines = repeat("hello world\r\n", 9);
    const std::string letters = repeat("abcdefghijklmnopqrstuvwxyz", 40);  // 1040 letters
    const std::string mark(1, static_cast<char>(kEndOfText));
    return std::vector<EngineCase>{
        {"one letter", "a", {1, 1}},
        {"one letter CR LF", "a\r\n", {1, 3}},
        {"two words CR LF", "hello world\r\n", {2, 13}},
        {"two words no line end", "hello world", {2, 11}},
        {"nine lines then three letters", nine_lines + "abc", {19, 120}},
        {"nine lines then three letters CR LF", nine_lines + "abc\r\n", {19, 122}},
        {"sixty groups then LF", repeat("abcd ", 60) + "\n", {60, 301}},
        {"253 letters", letters.substr(0, 253), {1, 253}},
        {"254 letters", letters.substr(0, 254), {1, 254}},
        {"255 letters", letters.substr(0, 255), {1, 255}},
        {"256 letters CR LF", letters.substr(0, 256) + "\r\n", {1, 258}},
        {"1040 letters, many cuts", letters, {1, 1040}},
        {"empty file", "", {0, 1}},
        {"byte 139 inside a word",
         "ab\x8b"
         "cd\r\n",
         {2, 7}},
        {"high bytes only", "\x80\xff\xa0", {0, 3}},
        {"character 0 inside a word", std::string("ab\0cd", 5), {2, 5}},
        {"apostrophe, point, hyphen", "don't 3.14 well-known\r\n", {6, 23}},
        {"digits and both cases", "2026 ABC dEf", {3, 12}},
        {"word across a piece cut", std::string(250, ' ') + "abcdefgh ", {1, 259}},
        {"word across a chunk boundary",
         std::string(kPieceLength * kChunkPieces - 3, ' ') + "abcdef ",
         {1, 2281}},
        {"word across a chunk boundary after eight lines",
         repeat("x\r\n", 8) + std::string(249, ' ') + "abcdef\r\n",
         {9, 281}},
        {"word at the end of the text", "   abc", {1, 6}},
        {"26 first", mark + "abc", {1, 4}},
        {"26 first, twice", mark + mark + "abc", {0, 1}},
        {"26 alone", mark, {0, 1}},
        {"26 in the middle", "abc" + mark + "def ghi", {1, 3}},
        {"26 in the middle of a word", "ab cd" + mark + "ef", {2, 5}},
        {"26 after a line end", "ab\r\n" + mark + "cd\r\n", {1, 4}},
        {"26 inside a whole block without CR",
         repeat("ab ", 30) + mark + repeat("cd ", 20),
         {30, 90}},
        {"26 absent, last byte a letter", "ab cd", {2, 5}},
        // Read whole, the last 2304 bytes are walked apart from the rest, and
        // the 26 is the first of them: the text ends on the byte before.
        {"26 after the first letter, 2305 bytes", "a" + mark + std::string(2303, 'x'), {1, 1}},
        {"CR-only lines", "one two\rthree\r", {3, 14}},
        {"LF-only lines", "one two\nthree\n", {3, 14}},
        {"CR LF lines", "one two\r\nthree\r\n", {3, 16}},
        {"blank lines", "\r\n\r\n\r\n", {0, 6}},
        {"long LF text", repeat("lorem ipsum dolor\n", 200), {600, 3600}},
    };
  }();
  return cases;
}

// What an engine reported over one text.
struct EngineRun {
  std::vector<Counters> chunk_ends;  // at_chunk_end of every read that ended a chunk
  Counters totals;
  bool ended_by_mark = false;  // a feed, not finish(), ended the text
};

// Feeds the text in reads of `read_size` bytes until the engine says the text
// ended, calling finish() if it never does. Checks on the way that every read
// reports the last chunk end, and that a read after the end changes nothing.
inline EngineRun run_engine(Engine& engine, std::string_view text, std::size_t read_size) {
  EngineRun run;
  Counters last;
  Progress progress;
  std::size_t offset = 0;
  while (offset < text.size() && !progress.text_ended) {
    const std::size_t size = std::min(read_size, text.size() - offset);
    progress = engine.feed(bytes_of(text.substr(offset, size)));
    offset += size;
    if (progress.chunk_ended) {
      last = progress.at_chunk_end;
      run.chunk_ends.push_back(last);
    }
    EXPECT_EQ(progress.at_chunk_end, last) << "read ending at " << offset;
  }
  run.ended_by_mark = progress.text_ended;
  if (!progress.text_ended) {
    progress = engine.finish();
    EXPECT_TRUE(progress.text_ended);
    if (progress.chunk_ended) run.chunk_ends.push_back(progress.at_chunk_end);
  }
  run.totals = progress.at_chunk_end;
  const Progress after = engine.feed(bytes_of("more words after the end\r\n"));
  EXPECT_TRUE(after.text_ended);
  EXPECT_FALSE(after.chunk_ended);
  EXPECT_EQ(after.at_chunk_end, run.totals);
  return run;
}

inline constexpr std::size_t kReadSizes[] = {1, 2, 7, 253, 254, 4096};

// Runs a fresh engine over the text for every read size and compares it with
// the references: the exact chunk ends when read a byte at a time (a byte ends
// at most one chunk), the last chunk end of each read otherwise.
inline void expect_engine_counts(const std::function<std::unique_ptr<Engine>()>& make_engine,
                                 std::string_view text) {
  const std::vector<Counters> chunk_ends = reference_chunk_ends(text);
  const Counters totals = count_word_runs(text);
  const bool has_mark = text.find(static_cast<char>(kEndOfText), 1) != std::string_view::npos;
  for (const std::size_t read_size : kReadSizes) {
    SCOPED_TRACE("reads of " + std::to_string(read_size) + " bytes over " + hex(text));
    const std::unique_ptr<Engine> engine = make_engine();
    const EngineRun run = run_engine(*engine, text, read_size);
    EXPECT_EQ(run.totals, totals);
    EXPECT_EQ(run.ended_by_mark, has_mark);
    if (read_size == 1) {
      EXPECT_EQ(run.chunk_ends, chunk_ends);
    } else {
      // Each reported chunk end is one of the real ones, in order.
      auto at = chunk_ends.begin();
      for (const Counters& reported : run.chunk_ends) {
        at = std::find(at, chunk_ends.end(), reported);
        EXPECT_NE(at, chunk_ends.end()) << "unexpected chunk end " << reported;
        if (at == chunk_ends.end()) break;
        ++at;
      }
      ASSERT_FALSE(run.chunk_ends.empty());
      EXPECT_EQ(run.chunk_ends.back(), chunk_ends.back());
    }
  }
}

// A text of `least` to `least + spread` bytes drawn from long lines without
// CR (a cut every 253 characters), short CR lines, CR LF prose, runs of CRs
// and mixtures: each text takes a few of the parts, so that some have no CR at
// all. `random` goes on from where the text left it.
inline std::string generated_text(std::mt19937& random, std::size_t least, std::size_t spread) {
  const std::vector<std::string> pieces = {"lorem ipsum dolor sit amet ",
                                           "consectetur\n",
                                           "adipiscing elit\r\n",
                                           "\r",
                                           "\r\r\r\r",
                                           std::string(300, 'w'),
                                           std::string(250, ' '),
                                           "x\ry",
                                           "2026,17,",
                                           "\xe9t\xe9 "};
  std::vector<std::string> parts;
  for (const std::string& part : pieces) {
    if (random() % 3 != 0) parts.push_back(part);
  }
  if (parts.empty()) parts.push_back(pieces[0]);
  std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
  std::string text;
  const std::size_t size = least + random() % spread;
  while (text.size() < size) text += parts[pick(random)];
  return text;
}

}  // namespace quiblton::counting::testing
