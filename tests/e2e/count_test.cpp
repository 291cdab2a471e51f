// Counting a named file on a real terminal: the screen a count leaves, and
// the not-found message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program.hpp"
#include "support/text.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

// Lines of ten four-letter words, then blanks up to 2,000 bytes: 350 words,
// in several chunks.
std::string two_thousand_bytes_of_350_words() {
  std::string text;
  for (int line = 0; line < 35; ++line) {
    for (int word = 0; word < 10; ++word) text += word == 0 ? "abcd" : " abcd";
    text += "\r\n";
  }
  text += std::string(2000 - text.size(), ' ');
  return text;
}

using test_support::repeat;

struct CountCase {
  const char* label;
  std::string name;  // the file created and given as the argument
  std::string content;
  std::string shown;  // the name as the summary shows it
  long long size;
  const char* percent;
  long long words;
};

std::string describe(const CountCase& c) {
  std::string out = std::string(c.label) + "\nname: " + hex(c.name);
  if (c.content.size() <= 64) out += "\ncontent: " + hex(c.content);
  return out;
}

const std::string kLongName =
    "a-name-of-seventy-characters-that-is-cut-in-the-messages-only-1234.txt";

TEST(CountTest, LeavesTheSixRowsOfTheCountAndTheCursorBelow) {
  ASSERT_EQ(kLongName.size(), 70u);
  const std::vector<CountCase> cases = {
      {"the example screen", "notes.txt", two_thousand_bytes_of_350_words(), "NOTES.TXT", 2000,
       "100.00", 350},
      {"one word, CR LF", "one.txt", "a\r\n", "ONE.TXT", 3, "100.00", 1},
      {"a single letter and no line end is one word", "a", "a", "A", 1, "100.00", 1},
      {"no words", "none", "  ,.;-'\r\n", "NONE", 9, "100.00", 0},
      {"an empty file", "empty", "", "EMPTY", 0, "100.00", 0},
      {"byte 26 after the first byte ends the text", "eot", "abc def\x1a ghi jkl\r\n", "EOT", 18,
       "38.89", 2},
      {"a percentage below 10", "eot2", "ab\x1a" + std::string(97, 'x'), "EOT2", 100, "2.00", 1},
      {"byte 26 first is read like any byte", "eot3",
       "\x1a"
       "abc\r\n",
       "EOT3", 6, "100.00", 1},
      {"many chunks of CR LF lines", "many", repeat("word word\r\n", 1000), "MANY", 11000, "100.00",
       2000},
      {"a word across a chunk boundary at the end", "nine", repeat("hello world\r\n", 9) + "abc",
       "NINE", 120, "100.00", 19},
      {"LF lines cut into pieces count each word once", "lf", repeat("abcd ", 60) + "\n", "LF", 301,
       "100.00", 60},
      {"a run of 256 letters is one word", "long-word", std::string(256, 'q') + "\r\n", "LONG-WORD",
       258, "100.00", 1},
      {"bytes from 128 up separate words", "high",
       "ab\x8b"
       "cd\r\n",
       "HIGH", 7, "100.00", 2},
      {"only a to z are upper-cased",
       "\xc3\xbc"
       "ber-Notes_1.txt",
       "x y\r\n",
       "\xc3\xbc"
       "BER-NOTES_1.TXT",
       5, "100.00", 2},
      {"a name over 66 characters is cut in the message, opened whole", kLongName, "one two\r\n",
       "A-NAME-OF-SEVENTY-CHARACTERS-THAT-IS-CUT-IN-THE-MESSAGES-ONLY-1234", 9, "100.00", 2},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(describe(c));
    TempDir dir;
    dir.write(c.name, c.content);
    TerminalSession session(program_in(dir.path(), {c.name}));
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    const auto expected = count_screen(c.shown, c.size, c.percent, c.words);
    EXPECT_TRUE(shows_count_screen(session, expected));
    const int below = static_cast<int>(expected.size()) + 1;
    EXPECT_EQ(session.cursor(), std::make_pair(below, 1)) << session.screen();
    EXPECT_TRUE(session.scrolled_off().empty()) << session.screen();
  }
}

// The block is redrawn in place while the count goes on, no more often than
// every 50 ms but after the first chunk and the last, and the last block
// shows the totals. The file takes many reads, each of which ends chunks.
TEST(CountTest, RedrawsTheBlockAtMostEvery50MillisecondsAndLastWithTheTotals) {
  TempDir dir;
  constexpr long long kLines = 4 * 1024 * 1024;  // 36 MiB
  dir.write("big.txt", repeat("word word\r\n", kLines));
  const auto started = Clock::now();
  TerminalSession session(program_in(dir.path(), {"big.txt"}));
  ASSERT_EQ(session.wait_exit(30s), ExitStatus::code(0)) << session.screen();
  const auto elapsed = Clock::now() - started;
  EXPECT_TRUE(
      shows_count_screen(session, count_screen("BIG.TXT", 11 * kLines, "100.00", 2 * kLines)));
  const int blocks = occurrences(session.raw(), "Number of Words  : ");
  const auto allowed = 2 + elapsed / 50ms;
  EXPECT_GE(blocks, 2) << "the block after the first chunk and the last";
  EXPECT_LE(blocks, allowed)
      << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
  EXPECT_EQ(occurrences(session.raw(), "Quibbletonia"), 1);
  EXPECT_TRUE(session.scrolled_off().empty()) << session.screen();
}

// Only a to z change, in both modes, for the summary and the not-found
// message alike: the edges of the ranges around them stay.
TEST(CountTest, UpperCasesOnlyTheLettersAToZInBothModes) {
  const std::string name = "`az{@AZ[~abcdefghijklmnopqrstuvwxyz0189";
  const std::string shown = "`AZ{@AZ[~ABCDEFGHIJKLMNOPQRSTUVWXYZ0189";
  for (const bool typed : {false, true}) {
    for (const bool present : {true, false}) {
      SCOPED_TRACE(std::string(typed ? "typed at the prompt" : "given as the argument") +
                   (present ? ", present" : ", missing"));
      TempDir dir;
      if (present) dir.write(name, "one two\r\n");
      TerminalSession session(program_in(
          dir.path(), typed ? std::vector<std::string>{} : std::vector<std::string>{name}));
      if (typed) {
        ASSERT_TRUE(session.wait_for_row(1, "Enter filename:"));
        ASSERT_TRUE(wait_for_keys_taken(session));
        session.send(name + "\r");
      }
      EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
      const std::string expected = present ? summary_row(shown, 2) : not_found_row(shown);
      EXPECT_EQ(session.row(present ? 6 : 1 + (typed ? 1 : 0)), expected) << session.screen();
    }
  }
}

// The console is the terminal: redirecting standard input and output changes
// nothing on the screen, and nothing reaches standard output.
TEST(CountTest, RedirectedStandardStreamsChangeNothing) {
  TempDir dir;
  dir.write("notes.txt", "one two three\r\n");
  SessionOptions options = program_in(dir.path(), {"notes.txt"});
  options.stdout_to = SessionOptions::Stdout::pipe;
  options.stdin_from_dev_null = true;
  TerminalSession session(std::move(options));
  ASSERT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("NOTES.TXT", 15, "100.00", 3)));
  EXPECT_EQ(session.stdout_text(), "");
}

// A shell left this on the screen before the program started.
constexpr std::string_view kBefore = "$ earlier output\r\n";

TEST(NotFoundTest, WritesTheMessageWhereTheCursorStandsWithoutClearing) {
  struct Case {
    const char* label;
    std::string argument;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"a missing file", "missing.txt", "MISSING.TXT"},
      {"a missing directory on the path", "nodir/x.txt", "NODIR/X.TXT"},
      {"a directory", "sub", "SUB"},
      {"a name over 66 characters", kLongName,
       "A-NAME-OF-SEVENTY-CHARACTERS-THAT-IS-CUT-IN-THE-MESSAGES-ONLY-1234"},
      {"an empty argument", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + hex(c.argument));
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    SessionOptions options = program_in(dir.path(), {c.argument});
    options.written_before = kBefore;
    TerminalSession session(std::move(options));
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    EXPECT_EQ(session.row(1), "$ earlier output") << session.screen();
    const std::vector<std::string> message = wrapped(not_found_row(c.shown));
    int row = 2;
    for (const std::string& expected : message) {
      EXPECT_EQ(session.row(row++), expected) << session.screen();
    }
    EXPECT_EQ(session.row(row), "") << session.screen();
    EXPECT_EQ(session.cursor(), std::make_pair(row, 1)) << session.screen();
    if (!kWineConsole) {
      EXPECT_EQ(session.raw().find('\x1b'), std::string::npos) << hex(session.raw());
    }
  }
}

// Escape sequences in a name show as their glyphs (ESC is a left arrow in
// code page 437), BEL too. They move, clear, title and ring nothing.
const std::string kEscapeName = "\x1b[2J\x1b]0;t\x07x";
const std::string kEscapeNameShown = "\u2190[2J\u2190]0;T\u2022X";

TEST(EscapeNameTest, NotFoundMessageShowsGlyphs) {
  TempDir dir;
  SessionOptions options = program_in(dir.path(), {kEscapeName});
  options.written_before = kBefore;
  TerminalSession session(std::move(options));
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(1), "$ earlier output") << session.screen();
  EXPECT_EQ(session.row(2), not_found_row(kEscapeNameShown)) << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(3, 1)) << session.screen();
  EXPECT_EQ(session.title(), "");
  EXPECT_EQ(session.bells(), 0);
  EXPECT_EQ(session.raw().find('\x1b'), std::string::npos) << hex(session.raw());
}

TEST(EscapeNameTest, SummaryShowsGlyphs) {
  TempDir dir;
  dir.write(kEscapeName, "two words\r\n");
  TerminalSession session(program_in(dir.path(), {kEscapeName}));
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen(kEscapeNameShown, 11, "100.00", 2)));
  EXPECT_EQ(session.cursor(), std::make_pair(7, 1)) << session.screen();
  EXPECT_EQ(session.title(), "");
  EXPECT_EQ(occurrences(session.raw(), "\x1b]"), 0) << hex(session.raw());
}

// CR, LF, BS and BEL in a name show as their glyphs too, with a terminal and
// without one: a name cannot rewrite the message the user reads (the first
// would otherwise read THE FILE "Y" was not found.RDS.), hide part of it or
// ring the bell.
TEST(EscapeNameTest, ControlBytesInANameShowAsGlyphsWithAndWithoutATerminal) {
  struct Row {
    const char* label;
    std::string name;
    std::string shown;
  };
  const Row rows[] = {
      {"a CR that would start the line again", "x\" contains 42 words.\rThe file \"y",
       "X\" CONTAINS 42 WORDS.\u266aTHE FILE \"Y"},
      {"a CR in a name", "a\rb.txt", "A\u266aB.TXT"},
      {"LF, BS, BEL and Tab", "a\nb\bc\ad\te", "A\u25d9B\u25d8C\u2022D\u25cbE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    TerminalSession session(program_in(dir.path(), {row.name}));
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    EXPECT_EQ(session.row(1), not_found_row(row.shown)) << session.screen();
    EXPECT_EQ(session.row(2), "") << session.screen();
    EXPECT_EQ(session.bells(), 0);
    const PlainRun plain = run_without_terminal(program_argv({row.name}), {}, dir.path());
    EXPECT_EQ(plain.status, ExitStatus::code(0));
    EXPECT_EQ(plain.out, not_found_row(row.shown) + "\r\n");
  }
}

}  // namespace
}  // namespace quiblton::e2e
