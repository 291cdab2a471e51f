// Signals and job control while a count runs on the pseudo-terminal: ending
// signals, suspend and resume, a window resize, keys typed meanwhile, and the
// break key while blocks are being drawn.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>
#include <vector>

#include "program.hpp"
#include "reliability.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

// SIGTERM, SIGHUP and SIGQUIT end the program as the signal does, with the
// terminal as it was found: during a count (/dev/zero keeps it going) and at
// the prompt, where the terminal is in the line editor's raw mode.
TEST(SignalsTest, EndingSignalsEndAsTheSignalAndRestoreTheTerminal) {
  struct Row {
    const char* label;
    std::vector<std::string> arguments;
    std::string wait_for;
  };
  const Row rows[] = {
      {"during a count", {"/dev/zero"}, size_row(0)},
      {"at the prompt", {}, "Enter filename: ab"},
  };
  for (const Row& row : rows) {
    for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
      TempDir dir;
      TerminalSession session(program_in(dir.path(), row.arguments));
      if (row.arguments.empty()) {
        ASSERT_TRUE(session.wait_for_text("Enter filename:"));
        session.send("ab");
      }
      ASSERT_TRUE(session.wait_for_text(row.wait_for)) << row.label;
      session.signal(signal_number);
      EXPECT_EQ(session.wait_exit(), ExitStatus::signal(signal_number)) << row.label << "\n"
                                                                        << session.screen();
      EXPECT_TRUE(settings_restored(session)) << row.label << ", signal " << signal_number;
    }
  }
}

bool echoes(const termios& settings) { return (settings.c_lflag & ECHO) != 0; }

// Ctrl-Z stops the job with the terminal as found; SIGCONT resumes it with
// its own settings (echo off) back, and the count goes on to the right total.
TEST(SignalsTest, CtrlZSuspendsAndSigcontResumesTheCount) {
  TempDir dir;
  Fifo fifo(dir.path() / "words");
  TerminalSession session(program_in(dir.path(), {"words"}));
  ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
  ASSERT_TRUE(echoes(session.settings_at_start()));
  ASSERT_TRUE(fifo.write(repeated("one two\r\n", 30)));
  // One read of 30 lines: the first block shows the end of the first chunk, line 9.
  ASSERT_TRUE(session.wait_for_row(5, words_row(18)));
  ASSERT_TRUE(session.wait_for([&] { return !echoes(session.settings()); }, "echo off"));

  session.send("\x1a");
  ASSERT_TRUE(session.wait_stopped()) << session.screen();
  EXPECT_TRUE(settings_restored(session)) << "while stopped";

  session.signal(SIGCONT);
  EXPECT_TRUE(session.wait_for([&] { return !echoes(session.settings()); },
                               "the program's settings back after SIGCONT"));
  ASSERT_TRUE(fifo.write(repeated("three four\r\n", 70)));
  fifo.close();
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("WORDS", 0, "100.00", 200)));
  EXPECT_TRUE(settings_restored(session));
}

// A resize in the middle of a count: the count ends as usual, and the screen
// shows the six rows at the new size.
TEST(SignalsTest, AResizeDuringACountBreaksNothing) {
  TempDir dir;
  Fifo fifo(dir.path() / "words");
  TerminalSession session(program_in(dir.path(), {"words"}));
  ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
  ASSERT_TRUE(fifo.write(repeated("one two\r\n", 30)));
  // One read of 30 lines: the first block shows the end of the first chunk, line 9.
  ASSERT_TRUE(session.wait_for_row(5, words_row(18)));
  session.resize(100, 30);
  ASSERT_TRUE(fifo.write(repeated("three four\r\n", 70)));
  session.resize(40, 12);
  ASSERT_TRUE(fifo.write(repeated("five\r\n", 9)));
  fifo.close();
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(1), kTitleRow) << session.screen();
  EXPECT_EQ(session.row(3), size_row(0)) << session.screen();
  EXPECT_EQ(session.row(4), percent_row("100.00")) << session.screen();
  EXPECT_EQ(session.row(5), words_row(209)) << session.screen();
  EXPECT_EQ(session.row(6), "The file \"WORDS\" contains 209 words.") << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(7, 1)) << session.screen();
  EXPECT_TRUE(settings_restored(session));
}

// Keys typed during a count are not echoed, and what the program leaves of
// them in the terminal is all of them or nothing, never half a key's escape
// sequence. A shell reads what is left once the program has ended.
TEST(SignalsTest, KeysTypedDuringACountAreNeitherEchoedNorHalfRead) {
  TempDir dir;
  Fifo fifo(dir.path() / "words");
  SessionOptions options = program_in(dir.path(), {});
  options.argv = {"/bin/sh", "-c",
                  "\"$0\" words; echo; echo \"status $?\"; stty -icanon min 0 time 5; "
                  "od -An -tx1 | tr -d ' \\n'; echo; echo end",
                  kProgram};
  TerminalSession session(std::move(options));
  ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
  ASSERT_TRUE(fifo.write(repeated("one two\r\n", 30)));
  // One read of 30 lines: the first block shows the end of the first chunk, line 9.
  ASSERT_TRUE(session.wait_for_row(5, words_row(18)));
  const std::string keys = "typed\x1b[A\x1bOP\n";
  session.send(keys);
  // Whether keys are echoed is settled when the terminal takes them in.
  ASSERT_TRUE(session.wait_for([&] { return session.typed_waiting() == 12; }, "the keys taken in"));
  ASSERT_TRUE(fifo.write(repeated("one two\r\n", 30)));
  fifo.close();
  ASSERT_TRUE(session.wait_for_text("end", 10s));
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(6), "The file \"WORDS\" contains 120 words.") << session.screen();
  EXPECT_EQ(session.raw().find("typed"), std::string::npos) << "echoed\n" << session.screen();
  EXPECT_EQ(session.row(8), "status 0") << session.screen();
  const std::string left = session.row(9);
  EXPECT_TRUE(left.empty() || left == "74797065641b5b411b4f500a")
      << "left in the terminal: " << left << "\n"
      << session.screen();
}

// The break key pressed several times while blocks are drawn every few
// milliseconds: one "^C" on the row below a whole block, status 255.
TEST(SignalsTest, BreakKeyWhileBlocksAreDrawnLeavesOneCaretCBelowAWholeBlock) {
  TempDir dir;
  TerminalSession session(program_in(dir.path(), {"/dev/zero"}));
  ASSERT_TRUE(session.wait_for_row(3, size_row(0)));
  session.send("\x03\x03\x03");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(255)) << session.screen();
  EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << session.screen();
  EXPECT_EQ(session.row(3), size_row(0)) << session.screen();
  EXPECT_EQ(session.row(4), percent_row("100.00")) << session.screen();
  EXPECT_EQ(session.row(5), words_row(0)) << session.screen();
  EXPECT_EQ(session.row(6), "^C") << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(7, 1)) << session.screen();
  EXPECT_TRUE(settings_restored(session));
}

}  // namespace
}  // namespace quiblton::e2e
