// Names and contents a user would not expect to work: names that are not
// UTF-8, hold a line feed, are thousands of characters long or empty, and
// binary files of every byte value. (A FIFO nobody writes to, which waits
// until the break key, is in break_key_test.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "program.hpp"
#include "reliability.hpp"
#include "support/word_count.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

// 100 x characters / size, rounded half up to two decimals.
std::string percent_of(long long characters, long long size) {
  if (size == 0) return "100.00";
  const long long hundredths = (characters * 20000 + size) / (2 * size);
  std::string cents = std::to_string(hundredths % 100);
  if (cents.size() < 2) cents = "0" + cents;
  return std::to_string(hundredths / 100) + "." + cents;
}

// Every escape sequence in what the terminal got is one the program uses to
// clear the screen or place the cursor, and no control but CR and LF is sent.
::testing::AssertionResult only_the_programs_controls(std::string_view raw) {
  for (std::size_t k = 0; k < raw.size(); ++k) {
    const auto b = static_cast<std::uint8_t>(raw[k]);
    if (b == '\r' || b == '\n') continue;
    if (b == 0x1b) {
      const std::string_view rest = raw.substr(k);
      if (rest.starts_with("\x1b[H") || rest.starts_with("\x1b[2J")) {
        k += rest[2] == 'H' ? 2U : 3U;
        continue;
      }
      std::size_t end = 2;
      while (end < rest.size() && ((rest[end] >= '0' && rest[end] <= '9') || rest[end] == ';')) {
        ++end;
      }
      if (rest.starts_with("\x1b[") && end < rest.size() && rest[end] == 'H' && end > 2) {
        k += end;
        continue;
      }
      return ::testing::AssertionFailure()
             << "an escape sequence of its own at byte " << k << ": " << hex(rest.substr(0, 12));
    }
    if (b < 0x20 || b == 0x7f) {
      return ::testing::AssertionFailure() << "control byte " << hex(raw.substr(k, 1)) << " at "
                                           << k << ": " << hex(raw.substr(k < 8 ? 0 : k - 8, 16));
    }
  }
  return ::testing::AssertionSuccess();
}

std::string random_bytes(std::size_t size, unsigned seed, bool with_end_of_text) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) {
    auto b = static_cast<unsigned char>(random() & 0xFF);
    if (!with_end_of_text && b == 26 && k > 0) b = 27;
    bytes[k] = static_cast<char>(b);
  }
  return bytes;
}

TEST(StrangeInputsTest, BinaryFilesAreCountedAndShowOnlyTheProgramsScreen) {
  struct Row {
    const char* label;
    std::string content;
  };
  std::string every_value;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) every_value += static_cast<char>(b == 26 ? 'z' : b);
  }
  every_value[0] = '\x1a';  // read like any byte, being first
  std::string nul_bytes(300 * 1024, '\0');
  nul_bytes.replace(1000, 9, "one two 3");
  nul_bytes.replace(nul_bytes.size() - 5, 5, "four ");
  const Row rows[] = {
      {"every byte value, 26 only first", every_value},
      {"random bytes, no 26 after the first", random_bytes(200 * 1024, 1, false)},
      {"random bytes with 26 among them", random_bytes(200 * 1024, 2, true)},
      {"NUL bytes with a few words", nul_bytes},
      {"a megabyte without CR", repeat("abc def\n", 128 * 1024)},
      {"a megabyte without any line end", repeat("ab12 ", 200 * 1024)},
  };
  for (const Row& row : rows) {
    TempDir dir;
    dir.write("binary", row.content);
    TerminalSession session(program_in(dir.path(), {"binary"}));
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << row.label << "\n" << session.screen();
    const test_support::PlainCount e = test_support::plain_count(row.content);
    const auto size = static_cast<long long>(row.content.size());
    EXPECT_TRUE(shows_count_screen(
        session, count_screen("BINARY", size, percent_of(e.characters, size), e.words)))
        << row.label;
    EXPECT_TRUE(only_the_programs_controls(session.raw())) << row.label;
  }
}

// The name is handed to the file system as it is; messages show its first 66
// bytes with a to z upper-cased and every byte that is no printable character
// as its glyph, a line feed too.
TEST(StrangeInputsTest, NamesAreOpenedWholeAndShownAsGlyphs) {
  TempDir dir;
  std::filesystem::path deep;
  for (int level = 0; level < 19; ++level) deep /= std::string(200, 'd');
  std::filesystem::create_directories(dir.path() / deep);
  const std::string long_name = (deep / std::string(181, 'f')).string();
  ASSERT_EQ(long_name.size(), 4000u);
  struct Row {
    const char* label;
    std::string name;
    std::vector<std::string> rows;  // from row 6 on
  };
  const Row rows[] = {
      {"bytes that are not UTF-8",
       "\xff\xfe-bad.txt",
       {"The file \"\xc2\xa0\xe2\x96\xa0-BAD.TXT\" contains 2 words."}},
      {"a line feed inside", "line\nbreak", {"The file \"LINE\u25d9BREAK\" contains 2 words."}},
      {"4,000 characters", long_name,
       wrapped("The file \"" + std::string(66, 'D') + "\" contains 2 words.")},
  };
  for (const Row& row : rows) {
    dir.write(row.name, "one two\r\n");
    TerminalSession session(program_in(dir.path(), {row.name}));
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << row.label << "\n" << session.screen();
    std::vector<std::string> expected = {std::string(kTitleRow), "", size_row(9),
                                         percent_row("100.00"), words_row(2)};
    expected.insert(expected.end(), row.rows.begin(), row.rows.end());
    EXPECT_TRUE(shows_count_screen(session, expected)) << row.label;
  }
}

TEST(StrangeInputsTest, NamesThatCannotBeOpenedAreNotFound) {
  struct Row {
    const char* label;
    std::string name;
    std::vector<std::string> rows;
  };
  const Row rows[] = {
      {"an empty argument", "", {"The file \"\" was not found."}},
      {"a name too long for the file system", std::string(5000, 'n'),
       wrapped(not_found_row(std::string(66, 'N')))},
  };
  for (const Row& row : rows) {
    TempDir dir;
    TerminalSession session(program_in(dir.path(), {row.name}));
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << row.label << "\n" << session.screen();
    EXPECT_TRUE(shows_count_screen(session, row.rows)) << row.label;
  }
}

}  // namespace
}  // namespace quiblton::e2e
