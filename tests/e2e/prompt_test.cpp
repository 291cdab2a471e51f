// Prompt mode on a real terminal: the answer, its line editing, and the
// break key at the prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

constexpr std::string_view kPrompt = "Enter filename: ";
// Rows are shown with trailing blanks trimmed.
const std::string kPromptRow = "Enter filename:";
constexpr std::string_view kPositionQuery = "\x1b[6n";

// What the terminal got, less the query for the cursor position that the
// line reader sends when it starts.
std::string without_position_query(std::string raw) {
  for (std::size_t at = raw.find(kPositionQuery); at != std::string::npos;
       at = raw.find(kPositionQuery, at)) {
    raw.erase(at, kPositionQuery.size());
  }
  return raw;
}

std::string prompt_row(std::string_view typed) {
  return typed.empty() ? kPromptRow : std::string(kPrompt) + std::string(typed);
}

TEST(PromptTest, EmptyAnswerEndsWithoutClearing) {
  TempDir dir;
  SessionOptions options = program_in(dir.path(), {});
  options.written_before = "$ quiblton\r\n";
  TerminalSession session(std::move(options));
  ASSERT_TRUE(session.wait_for_row(2, kPromptRow));
  ASSERT_TRUE(session.wait_for([&] { return session.cursor() == std::make_pair(2, 17); },
                               "the cursor after the prompt"));
  session.send("\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(1), "$ quiblton") << session.screen();
  EXPECT_EQ(session.row(2), kPromptRow) << session.screen();
  EXPECT_EQ(session.row(3), "") << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(3, 1)) << session.screen();
  EXPECT_EQ(without_position_query(session.raw()).find('\x1b'), std::string::npos)
      << hex(session.raw());
}

// One step of typing: the keys sent, then the prompt row they must leave.
struct Keys {
  std::string bytes;
  std::string typed;  // what the line shows afterwards
};

struct EditCase {
  const char* label;
  std::vector<Keys> steps;
};

std::string describe(const EditCase& c) {
  std::string out = c.label;
  for (const Keys& k : c.steps) out += "\nkeys: " + hex(k.bytes);
  return out;
}

TEST(PromptTest, EditingKeysLeaveTheTypedName) {
  const std::vector<EditCase> cases = {
      {"plain typing", {{"notes.txt", "notes.txt"}}},
      {"DEL erases the last character", {{"nox", "nox"}, {"\x7f", "no"}, {"tes.txt", "notes.txt"}}},
      {"BS erases the last character", {{"nox", "nox"}, {"\b", "no"}, {"tes.txt", "notes.txt"}}},
      {"Backspace on an empty line does nothing", {{"\x7f\x7fnotes.txt", "notes.txt"}}},
      {"Esc erases the whole line", {{"wrong", "wrong"}, {"\x1b", ""}, {"notes.txt", "notes.txt"}}},
      {"cursor and function keys are ignored",
       {{"no\x1b[D\x1b[Ates\x1bOP\x1b[15~\x1b[1;5C.t\x1bOAxt", "notes.txt"}}},
      {"other control characters are ignored, Ctrl-Z and Ctrl-\\ among them",
       {{"no\x01\x1a\x1c\ttes\x7f\x7f\x7f\x1a\x1ctes.txt", "notes.txt"}}},
      {"a character of several bytes is erased whole",
       {{"no\xc3\xa9", "no\xc3\xa9"}, {"\x7f", "no"}, {"tes.txt", "notes.txt"}}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(describe(c));
    TempDir dir;
    dir.write("notes.txt", "one two three\r\n");
    TerminalSession session(program_in(dir.path(), {}));
    ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
    for (const Keys& keys : c.steps) {
      session.send(keys.bytes);
      ASSERT_TRUE(session.wait_for_row(1, prompt_row(keys.typed)));
    }
    session.send("\r");
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    EXPECT_TRUE(shows_count_screen(session, count_screen("NOTES.TXT", 15, "100.00", 3)));
    EXPECT_EQ(session.cursor(), std::make_pair(7, 1)) << session.screen();
  }
}

// The console is the terminal, not the standard streams.
TEST(PromptTest, ReadsTheTerminalWhateverStandardInputIs) {
  TempDir dir;
  dir.write("notes.txt", "one two\r\n");
  SessionOptions options = program_in(dir.path(), {});
  options.stdin_from_dev_null = true;
  options.stdout_to = SessionOptions::Stdout::pipe;
  TerminalSession session(std::move(options));
  ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
  session.send("notes.txt\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("NOTES.TXT", 9, "100.00", 2)));
  EXPECT_EQ(session.stdout_text(), "");
}

TEST(PromptTest, MissingNameGivesTheMessageBelowThePrompt) {
  TempDir dir;
  TerminalSession session(program_in(dir.path(), {}));
  ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
  session.send("missing.txt\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(1), prompt_row("missing.txt")) << session.screen();
  EXPECT_EQ(session.row(2), not_found_row("MISSING.TXT")) << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(3, 1)) << session.screen();
  EXPECT_EQ(without_position_query(session.raw()).find('\x1b'), std::string::npos)
      << hex(session.raw());
}

// Only the first 66 typed characters are used, for the open too.
TEST(PromptTest, NameOver66CharactersIsCut) {
  const std::string first66 = "a-name-typed-at-the-prompt-longer-than-sixty-six-characters-is-cut";
  ASSERT_EQ(first66.size(), 66u);
  TempDir dir;
  dir.write(first66, "one two\r\n");
  TerminalSession session(program_in(dir.path(), {}));
  ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
  session.send(first66 + ".txt\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  const auto expected = count_screen(
      "A-NAME-TYPED-AT-THE-PROMPT-LONGER-THAN-SIXTY-SIX-CHARACTERS-IS-CUT", 9, "100.00", 2);
  EXPECT_TRUE(shows_count_screen(session, expected));
}

TEST(PromptTest, BreakKeyEndsWithOneCaretCAndTheTerminalAsItWas) {
  TempDir dir;
  TerminalSession session(program_in(dir.path(), {}));
  ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
  session.send("abc");
  ASSERT_TRUE(session.wait_for_row(1, prompt_row("abc")));
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(255)) << session.screen();
  EXPECT_EQ(session.row(1), prompt_row("abc^C")) << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(2, 1)) << session.screen();
  EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << hex(session.raw());
  EXPECT_TRUE(same_settings(session.settings_at_start(), session.settings()))
      << "at start: " << e2e::describe(session.settings_at_start())
      << "\nat the end: " << e2e::describe(session.settings());
}

}  // namespace
}  // namespace quiblton::e2e
