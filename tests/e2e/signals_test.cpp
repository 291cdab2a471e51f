// Signals and job control while a count runs on the pseudo-terminal: ending
// signals, suspend and resume, a window resize and keys typed meanwhile.
// (The break key's are in break_key_test.cpp.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "program.hpp"
#include "reliability.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

// A sanitizer's runtime reports these signals itself when it handles them;
// here the program must meet the signal's own default action.
std::vector<std::string> without_sanitizer_signal_handlers() {
  std::vector<std::string> environment = default_environment();
  const std::string handlers =
      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0";
  environment.push_back("ASAN_OPTIONS=" + handlers);
  environment.push_back("TSAN_OPTIONS=" + handlers);
  return environment;
}

// Every signal that can be caught and whose default action ends the process
// ends the program as that signal does, with the terminal as it was found:
// during a count (/dev/zero keeps it going) and at the prompt, where the
// terminal is in the line editor's raw mode.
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
  const int signals[] = {
      SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,       SIGFPE,   SIGUSR1,
      SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,      SIGXFSZ,  SIGVTALRM,
      SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGRTMIN,  SIGRTMIN + 7, SIGRTMAX,
  };
  for (const Row& row : rows) {
    for (const int signal_number : signals) {
      SCOPED_TRACE(std::string(row.label) + ", signal " + std::to_string(signal_number) + " (" +
                   strsignal(signal_number) + ")");
      TempDir dir;
      SessionOptions options = program_in(dir.path(), row.arguments);
      options.environment = without_sanitizer_signal_handlers();
      options.before_exec = [] {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
      };
      TerminalSession session(std::move(options));
      if (row.arguments.empty()) {
        ASSERT_TRUE(session.wait_for_text("Enter filename:"));
        session.send("ab");
      }
      ASSERT_TRUE(session.wait_for_text(row.wait_for));
      const bool sent = session.signal(signal_number);
      // qemu-user keeps the two highest real-time signals for itself: a test
      // it runs cannot send them (EINVAL), though one sent from outside the
      // emulator reaches the program. Anywhere else every signal must go.
      if (!sent && errno == EINVAL && !launcher().empty()) continue;
      ASSERT_TRUE(sent) << std::strerror(errno);
      EXPECT_EQ(session.wait_exit(), ExitStatus::signal(signal_number)) << session.screen();
      EXPECT_TRUE(settings_restored(session));
    }
  }
}

// Ctrl-Z stops the job with the terminal as found; SIGCONT resumes it with
// its own settings (echo off) back, and the count goes on to the right total.
// Twice, since the handler of the stop must be there again after a resume;
// then SIGSTOP, which cannot be caught: the program stops with its own
// settings, a shell puts its own back meanwhile (echo on), and SIGCONT gives
// the program's back again.
TEST(SignalsTest, StopsAndSigcontGiveTheTerminalBackAndTakeItAgain) {
  struct Stop {
    const char* label;
    bool by_ctrl_z;  // else SIGSTOP, with echo turned on from outside while stopped
  };
  const Stop stops[] = {{"Ctrl-Z", true}, {"Ctrl-Z again", true}, {"SIGSTOP", false}};
  TempDir dir;
  Fifo fifo(dir.path() / "words");
  TerminalSession session(program_in(dir.path(), {"words"}));
  ASSERT_TRUE(echoes(session.settings_at_start()));
  ASSERT_TRUE(first_block_of_a_fifo(session, fifo));
  ASSERT_TRUE(session.wait_for([&] { return !echoes(session.settings()); }, "echo off"));

  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.label);
    if (stop.by_ctrl_z) {
      session.send("\x1a");
    } else {
      ASSERT_TRUE(session.signal(SIGSTOP));
    }
    ASSERT_TRUE(session.wait_stopped()) << session.screen();
    if (stop.by_ctrl_z) {
      EXPECT_TRUE(settings_restored(session)) << "while stopped";
    } else {
      session.set_settings(session.settings_at_start());
    }
    session.signal(SIGCONT);
    EXPECT_TRUE(session.wait_for([&] { return !echoes(session.settings()); },
                                 "the program's settings back after SIGCONT"));
  }
  ASSERT_TRUE(fifo.write(repeat("three four\r\n", 70)));
  fifo.close();
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("WORDS", 0, "100.00", 200)));
  EXPECT_TRUE(settings_restored(session));
}

// Ctrl-Z twice in one count, as from a shell with job control that writes
// over the screen while the program is stopped and then runs `fg`: the next
// block after each `fg` is drawn on a cleared screen with the title first, so
// no row shows a character the shell wrote. The last screen is exact.
TEST(SignalsTest, AfterCtrlZAndFgTheNextBlockIsDrawnOnAClearedScreen) {
  TempDir dir;
  Fifo fifo(dir.path() / "words");
  SessionOptions options = program_in(dir.path(), {});
  const std::string shell_lines =
      "for i in $(seq 10 40); do echo \"  7777777777777777777777777777777777777$i\"; done; ";
  options.argv = from_a_shell(
      "/bin/bash", "set -m; \"$@\" words; " + shell_lines + "echo stopped once; read -r go; fg; " +
                       shell_lines + "echo stopped twice; read -r go; fg; echo \"status $?\"");
  TerminalSession session(std::move(options));
  long long words = 60;
  ASSERT_TRUE(first_block_of_a_fifo(session, fifo));
  const auto clears = [&] { return occurrences(session.raw(), "\x1b[2J"); };
  ASSERT_EQ(clears(), 1);
  for (const char* stop : {"stopped once", "stopped twice"}) {
    SCOPED_TRACE(stop);
    ASSERT_TRUE(session.wait_for([&] { return !echoes(session.settings()); }, "echo off"));
    const int clears_before = clears();
    session.send("\x1a");
    ASSERT_TRUE(session.wait_for_text(stop)) << "the shell's lines";
    session.send("go\n");
    ASSERT_TRUE(session.wait_for([&] { return !echoes(session.settings()); },
                                 "the program's settings back after fg"));
    ASSERT_TRUE(feed_until(
        session, fifo, words, [&] { return clears() == clears_before + 1; },
        "a block on a cleared screen"));
  }
  fifo.close();
  ASSERT_TRUE(session.wait_for_text("status 0"));
  std::vector<std::string> expected = count_screen("WORDS", 0, "100.00", words);
  expected.emplace_back("status 0");
  EXPECT_TRUE(shows_count_screen(session, expected));
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
}

// A resize in the middle of a count, narrowing the window and widening it
// back: the next block after each is drawn on a cleared screen with the
// title line, so the last screen is the count's six rows and nothing stale.
TEST(SignalsTest, AfterAResizeTheNextBlockIsDrawnOnAClearedScreen) {
  TempDir dir;
  Fifo fifo(dir.path() / "words");
  TerminalSession session(program_in(dir.path(), {"words"}));
  long long words = 60;
  ASSERT_TRUE(first_block_of_a_fifo(session, fifo));
  const auto clears = [&] { return occurrences(session.raw(), "\x1b[2J"); };
  ASSERT_EQ(clears(), 1);
  session.resize(20, 8);
  ASSERT_TRUE(feed_until(
      session, fifo, words, [&] { return clears() == 2; }, "a block on a cleared screen at 20x8"));
  session.resize(80, 25);
  ASSERT_TRUE(feed_until(
      session, fifo, words, [&] { return clears() == 3; }, "a block on a cleared screen at 80x25"));
  fifo.close();
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("WORDS", 0, "100.00", words)));
  EXPECT_EQ(session.cursor(), std::make_pair(7, 1)) << session.screen();
  EXPECT_TRUE(settings_restored(session));
}

// On a screen too short for the six rows every block scrolls it, so each is
// drawn on a cleared screen: the last screen is the end of one drawing, with
// no row left of an earlier one.
TEST(SignalsTest, OnFewerThanSixRowsNoRowMixesTwoDrawings) {
  for (const int rows : {5, 3}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    TempDir dir;
    Fifo fifo(dir.path() / "words");
    SessionOptions options = program_in(dir.path(), {"words"});
    options.rows = rows;
    TerminalSession session(std::move(options));
    ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
    long long words = 0;
    ASSERT_TRUE(feed_until(
        session, fifo, words, [&] { return occurrences(session.raw(), "File Size") >= 3; },
        "three blocks"));
    fifo.close();
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    // The whole drawing and the summary, of which the screen shows the end.
    const std::vector<std::string> drawn = {
        std::string(kTitleRow),      "", size_row(0), percent_row("100.00"), words_row(words),
        summary_row("WORDS", words), ""};
    for (int r = 1; r <= rows; ++r) {
      EXPECT_EQ(session.row(r), drawn[drawn.size() - static_cast<std::size_t>(rows + 1 - r)])
          << "row " << r << "\n"
          << session.screen();
    }
  }
}

// Keys typed during a count are not echoed, and what the program leaves of
// them in the terminal is all of them or nothing, never half a key's escape
// sequence. A shell reads what is left once the program has ended.
TEST(SignalsTest, KeysTypedDuringACountAreNeitherEchoedNorHalfRead) {
  TempDir dir;
  Fifo fifo(dir.path() / "words");
  SessionOptions options = program_in(dir.path(), {});
  options.argv = from_a_shell("/bin/sh",
                              "\"$@\" words; echo; echo \"status $?\"; stty -icanon min 0 time 5; "
                              "od -An -tx1 | tr -d ' \\n'; echo; echo end");
  TerminalSession session(std::move(options));
  ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
  ASSERT_TRUE(fifo.write(repeat("one two\r\n", 30)));
  // One read of 30 lines: the first block shows the end of the first chunk, line 9.
  ASSERT_TRUE(session.wait_for_row(5, words_row(18)));
  const std::string keys = "typed\x1b[A\x1bOP\n";
  session.send(keys);
  // Whether keys are echoed is settled when the terminal takes them in.
  ASSERT_TRUE(session.wait_for([&] { return session.typed_waiting() == 12; }, "the keys taken in"));
  ASSERT_TRUE(fifo.write(repeat("one two\r\n", 30)));
  fifo.close();
  ASSERT_TRUE(session.wait_for_text("end"));
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(6), "The file \"WORDS\" contains 120 words.") << session.screen();
  EXPECT_EQ(session.raw().find("typed"), std::string::npos) << "echoed\n" << session.screen();
  EXPECT_EQ(session.row(8), "status 0") << session.screen();
  const std::string left = session.row(9);
  EXPECT_TRUE(left.empty() || left == "74797065641b5b411b4f500a")
      << "left in the terminal: " << left << "\n"
      << session.screen();
}

}  // namespace
}  // namespace quiblton::e2e
