// Prompt mode on a real terminal: the answer and its line editing. (The
// break key at the prompt is in break_key_test.cpp.)
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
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

::testing::AssertionResult sent_position_query(TerminalSession& session) {
  return session.wait_for([&] { return session.raw().find(kPositionQuery) != std::string::npos; },
                          "the position query");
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
  ASSERT_TRUE(wait_for_keys_taken(session));
  session.send("\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(1), "$ quiblton") << session.screen();
  EXPECT_EQ(session.row(2), kPromptRow) << session.screen();
  EXPECT_EQ(session.row(3), "") << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(3, 1)) << session.screen();
  if (!kWineConsole) {
    EXPECT_EQ(without_position_query(session.raw()).find('\x1b'), std::string::npos)
        << hex(session.raw());
  }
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
    if (kWineConsole && c.steps[0].bytes.find('\x1a') != std::string::npos) continue;
    SCOPED_TRACE(describe(c));
    TempDir dir;
    dir.write("notes.txt", "one two three\r\n");
    TerminalSession session(program_in(dir.path(), {}));
    ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
    ASSERT_TRUE(wait_for_keys_taken(session));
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
  ASSERT_TRUE(wait_for_keys_taken(session));
  session.send("notes.txt\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("NOTES.TXT", 9, "100.00", 2)));
  EXPECT_EQ(session.stdout_text(), "");
}

TEST(PromptTest, MissingNameGivesTheMessageBelowThePrompt) {
  TempDir dir;
  TerminalSession session(program_in(dir.path(), {}));
  ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
  ASSERT_TRUE(wait_for_keys_taken(session));
  session.send("missing.txt\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(1), prompt_row("missing.txt")) << session.screen();
  EXPECT_EQ(session.row(2), not_found_row("MISSING.TXT")) << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(3, 1)) << session.screen();
  if (!kWineConsole) {
    EXPECT_EQ(without_position_query(session.raw()).find('\x1b'), std::string::npos)
        << hex(session.raw());
  }
}

// Only the first 66 typed characters are used, for the open too.
TEST(PromptTest, NameOver66CharactersIsCut) {
  const std::string first66 = "a-name-typed-at-the-prompt-longer-than-sixty-six-characters-is-cut";
  ASSERT_EQ(first66.size(), 66u);
  TempDir dir;
  dir.write(first66, "one two\r\n");
  TerminalSession session(program_in(dir.path(), {}));
  ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
  ASSERT_TRUE(wait_for_keys_taken(session));
  session.send(first66 + ".txt\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  const auto expected = count_screen(
      "A-NAME-TYPED-AT-THE-PROMPT-LONGER-THAN-SIXTY-SIX-CHARACTERS-IS-CUT", 9, "100.00", 2);
  EXPECT_TRUE(shows_count_screen(session, expected));
}

// No locale set, as in containers, cron and many SSH sessions: every byte
// from 0x80 up is a typed character of its own, erased one at a time, and the
// bytes typed reach the file system as they were typed.
TEST(PromptTest, InALocaleThatIsNotUtf8EveryHighByteIsTyped) {
  std::string low_half;
  std::string high_half;
  for (int b = 0x80; b < 0xC0; ++b) low_half += static_cast<char>(b);
  for (int b = 0xC0; b <= 0xFF; ++b) high_half += static_cast<char>(b);
  struct Row {
    const char* label;
    std::vector<std::string> keys;  // sent one after the other
    std::string name;               // the file that must be found
    std::size_t shown;              // characters of the name as the summary shows it
  };
  const Row rows[] = {
      {"UTF-8 bytes of \"stra\xc3\x9f"
       "e.txt\"",
       {"stra\xc3\x9f"
        "e.txt"},
       "stra\xc3\x9f"
       "e.txt",
       11},
      {"Latin-1 byte of \"stra\xdf"
       "e.txt\"",
       {"stra\xdf"
        "e.txt"},
       "stra\xdf"
       "e.txt",
       10},
      {"Backspace erases one byte",
       {"stra\xc3\x9f", "\x7f",
        "\x9f"
        "e.txt"},
       "stra\xc3\x9f"
       "e.txt",
       11},
      {"bytes 80 to BF", {low_half}, low_half, 64},
      {"bytes C0 to FF", {high_half}, high_half, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    dir.write(row.name, "one two\r\n");
    SessionOptions options = program_in(dir.path(), {});
    options.environment = {"TERM=xterm-256color", "PATH=/usr/local/bin:/usr/bin:/bin"};
    TerminalSession session(std::move(options));
    ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
    for (const std::string& keys : row.keys) session.send(keys);
    session.send("\r");
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    // A long name makes the summary go on to the next row.
    std::string summary = session.row(6);
    if (summary.size() == 80) summary += session.row(7);
    const std::string start = "The file \"";
    const std::string end = "\" contains 2 words.";
    EXPECT_TRUE(summary.starts_with(start) && summary.ends_with(end) &&
                summary.size() == start.size() + row.shown + end.size())
        << session.screen();
  }
}

// Erasing goes back over the cells the line was echoed on, whatever stood on
// the row before the prompt: the terminal is asked where the echo begins.
TEST(PromptTest, ErasesWhereTheLineWasEchoedWhenThePromptIsNotAtColumnOne) {
  TempDir dir;
  dir.write("notes.txt", "one two three\r\n");
  SessionOptions options = program_in(dir.path(), {});
  options.written_before = "Name: ";
  TerminalSession session(std::move(options));
  ASSERT_TRUE(session.wait_for_row(1, "Name: Enter filename:"));
  // Answered by the terminal as soon as it arrives, before any key.
  ASSERT_TRUE(sent_position_query(session));
  session.send("hello");
  ASSERT_TRUE(session.wait_for_row(1, "Name: Enter filename: hello"));
  session.send("\x7f\x7f");
  ASSERT_TRUE(session.wait_for_row(1, "Name: Enter filename: hel"));
  session.send("\x1b");
  ASSERT_TRUE(session.wait_for_row(1, "Name: Enter filename:"));
  // 22 + 70 characters: the line wraps where the terminal wrapped it.
  const std::string x70(70, 'x');
  session.send(x70);
  ASSERT_TRUE(session.wait_for_row(2, std::string(12, 'x')));
  EXPECT_EQ(session.row(1), "Name: Enter filename: " + std::string(58, 'x'));
  session.send("\x7f");
  ASSERT_TRUE(session.wait_for_row(2, std::string(11, 'x')));
  session.send("\x1b");
  ASSERT_TRUE(session.wait_for_row(2, ""));
  EXPECT_EQ(session.row(1), "Name: Enter filename:") << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(1, 23)) << session.screen();
  session.send("notes.txt\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("NOTES.TXT", 15, "100.00", 3)));
}

// A terminal that never answers the position query: keys echo at once,
// within half the second a program that waited for the answer first would
// take; erasing goes back from the cursor, so the row stays right although
// the prompt does not start at column 1.
TEST(PromptTest, OnATerminalThatNeverAnswersKeysEchoAtOnceAndErasingKeepsTheRow) {
  TempDir dir;
  dir.write("notes.txt", "one two three\r\n");
  SessionOptions options = program_in(dir.path(), {});
  options.written_before = "abc";
  options.answers_queries = false;
  TerminalSession session(std::move(options));
  ASSERT_TRUE(sent_position_query(session));
  session.send("hello");
  ASSERT_TRUE(session.wait_for_row(1, "abcEnter filename: hello", 500ms));
  session.send("\x7f\x7f");
  ASSERT_TRUE(session.wait_for_row(1, "abcEnter filename: hel"));
  EXPECT_EQ(session.cursor(), std::make_pair(1, 23)) << session.screen();
  session.send("\x1b");
  ASSERT_TRUE(session.wait_for_row(1, "abcEnter filename:"));
  EXPECT_EQ(session.cursor(), std::make_pair(1, 20)) << session.screen();
  session.send("notes.txt\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("NOTES.TXT", 15, "100.00", 3)));
}

// An answer that comes only with or after the key that ends the line is
// read and dropped before the program goes on: the shell that reads the
// terminal next finds nothing of it.
TEST(PromptTest, AnAnswerAfterTheLineIsNotLeftForTheShell) {
  TempDir dir;
  dir.write("notes.txt", "one two three\r\n");
  SessionOptions options = program_in(dir.path(), {});
  options.argv = from_a_shell("/bin/sh",
                              "\"$@\"; echo \"status $?\"; stty -icanon min 0 time 5; "
                              "od -An -tx1 | tr -d ' \\n'; echo; echo end");
  options.answers_queries = false;
  TerminalSession session(std::move(options));
  ASSERT_TRUE(sent_position_query(session));
  session.send("notes.txt\r\x1b[1;17R");
  ASSERT_TRUE(session.wait_for_text("end"));
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(6), summary_row("NOTES.TXT", 3)) << session.screen();
  EXPECT_EQ(session.row(7), "status 0") << session.screen();
  EXPECT_EQ(session.row(8), "") << "left for the shell\n" << session.screen();
}

// A name typed before the program asks for it: the terminal is not asked
// where the echo begins, since the line could end before the answer came,
// which would then be left to the shell.
TEST(PromptTest, KeysTypedAheadAreTakenAndNoQueryIsLeftBehind) {
  TempDir dir;
  dir.write("notes.txt", "one two three\r\n");
  SessionOptions options = program_in(dir.path(), {});
  // The program starts once the whole line waits in the terminal.
  options.before_exec = [] {
    pollfd typed{STDIN_FILENO, POLLIN, 0};
    if (poll(&typed, 1, 20000) != 1) _exit(97);
  };
  TerminalSession session(std::move(options));
  session.send("notes.txt\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("NOTES.TXT", 15, "100.00", 3)));
  EXPECT_EQ(session.raw().find(kPositionQuery), std::string::npos) << hex(session.raw());
  EXPECT_EQ(session.typed_waiting(), 0);
}

// The last row that shows the prompt.
int last_prompt_row(const TerminalSession& session) {
  int found = 0;
  for (int r = 1; r <= session.rows(); ++r) {
    if (session.row(r).starts_with(kPromptRow)) found = r;
  }
  return found;
}

// After a change of the window size, or a stop and a resume, what was
// echoed may stand elsewhere than the program put it: the prompt and the
// line so far are written again on a new row, and erasing works there.
TEST(PromptTest, AfterAResizeOrAResumeThePromptAndTheLineStandAnewOnANewRow) {
  const std::string x100(100, 'x');
  struct Row {
    const char* label;
    std::string typed;
    std::function<void(TerminalSession&)> disturb;
    std::vector<std::string> shown;  // the rows of the prompt and the line afterwards
  };
  const Row rows[] = {
      {"narrowed from 80 to 40 columns",
       x100,
       [](TerminalSession& s) { s.resize(40, 25); },
       {"Enter filename: " + std::string(24, 'x'), std::string(40, 'x'), std::string(36, 'x')}},
      {"stopped and resumed",
       "abc",
       [](TerminalSession& s) {
         s.signal(SIGTSTP);
         ASSERT_TRUE(s.wait_stopped());
         s.signal(SIGCONT);
       },
       {"Enter filename: abc"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    dir.write("notes.txt", "one two three\r\n");
    TerminalSession session(program_in(dir.path(), {}));
    ASSERT_TRUE(session.wait_for_row(1, kPromptRow));
    session.send(row.typed);
    ASSERT_TRUE(
        session.wait_for([&] { return session.cursor() != std::make_pair(1, 17); }, "the echo"));
    row.disturb(session);
    ASSERT_TRUE(session.wait_for(
        [&] {
          const int r = last_prompt_row(session);
          if (r <= 1) return false;
          for (std::size_t k = 0; k < row.shown.size(); ++k) {
            if (session.row(r + static_cast<int>(k)) != row.shown[k]) return false;
          }
          return true;
        },
        "the prompt and the line on a new row"));
    const int prompt = last_prompt_row(session);
    session.send("\x1b");
    ASSERT_TRUE(session.wait_for_row(prompt, kPromptRow));
    for (int r = prompt + 1; r <= session.rows(); ++r) {
      EXPECT_EQ(session.row(r), "") << "row " << r << "\n" << session.screen();
    }
    EXPECT_EQ(session.cursor(), std::make_pair(prompt, 17)) << session.screen();
    session.send("notes.txt\r");
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    EXPECT_TRUE(shows_count_screen(session, count_screen("NOTES.TXT", 15, "100.00", 3)));
  }
}

}  // namespace
}  // namespace quiblton::e2e
