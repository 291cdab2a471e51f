// The break key, Ctrl-C, on the pseudo-terminal: during a count, while a read
// or an open waits (of a pipe, of a slow medium through the fault library),
// at the prompt, while blocks are drawn and while threads read, whatever
// `stty intr` says. Each ends the program with one "^C" and status 255, the
// terminal as it was found. SIGTERM while a read waits ends it at once too,
// and without a terminal SIGINT ends a count as the break key does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "program.hpp"
#include "reliability.hpp"
#include "support/spawn.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

// Keys typed during the count, a whole line of them, are pending keystrokes
// when the break key comes: discarded, nothing is left for the shell.
TEST(BreakKeyTest, DuringACountEndsWithOneCaretCAndTheTerminalAsItWas) {
  TempDir dir;
  // /dev/zero never ends: the count goes on until the break key.
  TerminalSession session(program_in(dir.path(), {"/dev/zero"}));
  ASSERT_TRUE(session.wait_for_row(3, size_row(0)));
  ASSERT_TRUE(wait_for_keys_taken(session));
  // Wine's console reads the keys itself, at once.
  if (!kWineConsole) {
    session.send("typed\n");
    ASSERT_TRUE(
        session.wait_for([&] { return session.typed_waiting() == 6; }, "the keys taken in"));
  }
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(255)) << session.screen();
  EXPECT_EQ(session.typed_waiting(), 0);
  EXPECT_EQ(session.raw().find("typed"), std::string::npos) << session.screen();
  EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << session.screen();
  EXPECT_EQ(session.row(1), kTitleRow) << session.screen();
  EXPECT_TRUE(settings_restored(session));
}

// A read that waits for bytes that never come (a pipe whose writer is idle),
// on Windows too, where the main thread then waits inside the system: the
// break key ends the program at once, with one "^C" and status 255.
TEST(BreakKeyTest, WhileAReadOfAPipeWaitsEndsAtOnce) {
  TempDir dir;
  const std::filesystem::path fifo = dir.path() / "words";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A writer that writes nothing, open before the program opens its end.
  const int idle_writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(idle_writer, 0);
  TerminalSession session(program_in(dir.path(), {"words"}));
  ASSERT_TRUE(session.wait_for_row(1, kTitleRow));
  ASSERT_TRUE(wait_for_keys_taken(session));
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(kEndsAtOnce), ExitStatus::code(255)) << session.screen();
  EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << session.screen();
  EXPECT_EQ(session.row(2), "^C") << session.screen();
  EXPECT_TRUE(settings_restored(session));
  ::close(idle_writer);
}

// A medium whose reads take seconds (a network file system, a FUSE mount),
// with the signals held back while a read waits: the break key and SIGTERM
// end the program at once all the same, on one thread and on several, with
// the terminal as found. The reads take far longer than the deadline.
TEST(BreakKeyTest, TheBreakKeyAndSigtermEndACountAtOnceWhileAReadWaits) {
  struct Row {
    const char* label;
    bool threads;
    bool break_key;  // else SIGTERM
  };
  const Row rows[] = {
      {"one thread, the break key", false, true},
      {"one thread, SIGTERM", false, false},
      {"threads, the break key", true, true},
      {"threads, SIGTERM", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.threads && !two_processors()) continue;  // every file is read on one thread
    TempDir dir;
    if (row.threads) {
      sparse_file(dir);
    } else {
      dir.write("sparse", "one two three\r\n");
    }
    const std::filesystem::path mark = dir.path() / "a read waits";
    std::optional<SessionOptions> options =
        with_faults(dir.path(), {"sparse"}, "QUIBLTON_FAULT_SLOW=8000:" + mark.string());
    if (!options) GTEST_SKIP() << "the fault library cannot be preloaded here";
    if (row.threads) options->before_exec = on_two_processors(dir.path(), {}).before_exec;
    TerminalSession session(std::move(*options));
    ASSERT_TRUE(session.wait_for_row(1, kTitleRow));
    ASSERT_TRUE(session.wait_for([&] { return std::filesystem::exists(mark); }, "a read waiting"));
    ASSERT_TRUE(wait_for_keys_taken(session));
    if (row.break_key) {
      session.send("\x03");
    } else {
      ASSERT_TRUE(session.signal(SIGTERM));
    }
    const ExitStatus status = session.wait_exit(kEndsAtOnce);
    if (row.break_key) {
      EXPECT_EQ(status, ExitStatus::code(255)) << session.screen();
      EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << session.screen();
      // No block yet: the first read has not ended.
      EXPECT_EQ(session.row(2), "^C") << session.screen();
    } else {
      EXPECT_EQ(status, ExitStatus::signal(SIGTERM)) << session.screen();
    }
    EXPECT_TRUE(settings_restored(session));
  }
}

// Without a terminal SIGINT still ends a count as the break key does ("^C"
// on standard output, status 255) and SIGTERM as itself, at once, while a
// read of a slow medium or of an idle pipe waits.
TEST(BreakKeyTest, WithoutATerminalSigintAndSigtermEndACountAtOnceWhileAReadWaits) {
  if (kWineConsole) GTEST_SKIP() << "a POSIX signal reaches wine, not the program";
  struct Row {
    const char* label;
    bool slow_medium;  // else a pipe whose writer writes nothing
    int signal_number;
  };
  const Row rows[] = {
      // The pipe first: it needs no fault library.
      {"an idle pipe, SIGINT", false, SIGINT},
      {"an idle pipe, SIGTERM", false, SIGTERM},
      {"a slow medium, SIGINT", true, SIGINT},
      {"a slow medium, SIGTERM", true, SIGTERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::filesystem::path mark = dir.path() / "a read waits";
    test_support::SpawnOptions options;
    options.argv = program_argv({"words"});
    options.working_directory = dir.path().string();
    options.in = test_support::SpawnOptions::Stream::dev_null;
    options.out = test_support::SpawnOptions::Stream::pipe;
    options.err = test_support::SpawnOptions::Stream::pipe;
    int idle_writer = -1;
    if (row.slow_medium) {
      dir.write("words", "one two three\r\n");
      const std::optional<SessionOptions> faults =
          with_faults(dir.path(), {}, "QUIBLTON_FAULT_SLOW=8000:" + mark.string());
      if (!faults) GTEST_SKIP() << "the fault library cannot be preloaded here";
      options.environment = faults->environment;
    } else {
      ASSERT_EQ(::mkfifo((dir.path() / "words").c_str(), 0644), 0);
      idle_writer = ::open((dir.path() / "words").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(idle_writer, 0);
      options.environment = default_environment();
    }
    test_support::Spawn child(options);
    const std::string title = std::string(kTitleRow) + "\r\n";
    std::string out;
    test_support::drain(child.output(), out, title, Clock::now() + kDefaultDeadline);
    ASSERT_EQ(out, title);
    if (row.slow_medium) {
      ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(mark); },
                                           Clock::now() + kDefaultDeadline));
    }
    ASSERT_TRUE(child.signal(row.signal_number));
    const auto deadline = Clock::now() + kEndsAtOnce;
    test_support::drain(child.output(), out, {}, deadline);
    const ExitStatus status = child.wait(deadline);
    if (row.signal_number == SIGINT) {
      EXPECT_EQ(status, ExitStatus::code(255));
      EXPECT_EQ(out, title + "^C\r\n");
    } else {
      EXPECT_EQ(status, ExitStatus::signal(SIGTERM));
      EXPECT_EQ(out, title);
    }
    if (idle_writer >= 0) ::close(idle_writer);
  }
}

// Opening a FIFO waits for a writer, asleep and before the screen is cleared;
// the break key ends the wait.
TEST(BreakKeyTest, EndsTheWaitForAWriterOfAFifo) {
  TempDir dir;
  Fifo fifo(dir.path() / "fifo");
  TerminalSession session(program_in(dir.path(), {"fifo"}));
  EXPECT_TRUE(keeps_sleeping(session.pid()));
  EXPECT_TRUE(session.running());
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(255)) << session.screen();
  EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << session.screen();
  EXPECT_EQ(session.row(1), "^C") << "nothing before it\n" << session.screen();
  EXPECT_TRUE(settings_restored(session));
}

TEST(BreakKeyTest, AtThePromptEndsWithOneCaretCAndTheTerminalAsItWas) {
  TempDir dir;
  TerminalSession session(program_in(dir.path(), {}));
  ASSERT_TRUE(session.wait_for_row(1, "Enter filename:"));
  ASSERT_TRUE(wait_for_keys_taken(session));
  session.send("abc");
  ASSERT_TRUE(session.wait_for_row(1, "Enter filename: abc"));
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(255)) << session.screen();
  EXPECT_EQ(session.row(1), "Enter filename: abc^C") << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(2, 1)) << session.screen();
  EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << hex(session.raw());
  EXPECT_TRUE(settings_restored(session));
}

// Ctrl-C breaks in both modes whatever the terminal's interrupt character
// is, and that one is an ordinary key while the program runs: the settings
// found, `stty intr ^X` included, are there again at the end.
TEST(BreakKeyTest, CtrlCIsTheBreakKeyWhateverSttyIntrSays) {
  constexpr cc_t kCtrlX = 0x18;
  for (const bool at_prompt : {false, true}) {
    SCOPED_TRACE(at_prompt ? "at the prompt" : "during a count");
    TempDir dir;
    Fifo fifo(dir.path() / "words");
    SessionOptions options = program_in(
        dir.path(), at_prompt ? std::vector<std::string>{} : std::vector<std::string>{"words"});
    options.before_exec = [] {
      termios settings{};
      if (tcgetattr(STDIN_FILENO, &settings) != 0) _exit(98);
      settings.c_cc[VINTR] = kCtrlX;
      if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) _exit(98);
    };
    TerminalSession session(std::move(options));
    termios found = session.settings_at_start();
    found.c_cc[VINTR] = kCtrlX;
    if (at_prompt) {
      ASSERT_TRUE(session.wait_for_row(1, "Enter filename:"));
      // Ignored as any other control character.
      session.send(
          "\x18"
          "ab");
      ASSERT_TRUE(session.wait_for_row(1, "Enter filename: ab"));
    } else {
      ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
      ASSERT_TRUE(fifo.write(repeat("one two\r\n", 30)));
      // The first block shows the end of the first chunk, line 9.
      ASSERT_TRUE(session.wait_for_row(5, words_row(18)));
      // Taken in as a line of two bytes: ^X interrupted nothing.
      session.send("\x18\n");
      ASSERT_TRUE(session.wait_for([&] { return session.typed_waiting() == 2; },
                                   "^X and LF taken in as ordinary input"));
      EXPECT_TRUE(session.running());
    }
    session.send("\x03");
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(255)) << session.screen();
    EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << session.screen();
    EXPECT_TRUE(same_settings(found, session.settings()))
        << "expected " << describe(found) << "\nnow " << describe(session.settings());
  }
}

// The break key pressed several times while blocks are drawn every few
// milliseconds: one "^C" on the row below a whole block, status 255.
TEST(BreakKeyTest, WhileBlocksAreDrawnLeavesOneCaretCBelowAWholeBlock) {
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

// While threads read a big file in regions: "^C" once below a whole block,
// status 255, the terminal as found.
TEST(BreakKeyTest, WhileThreadsReadEndsTheCount) {
  if (!two_processors()) GTEST_SKIP() << "one processor: every file is read on one thread";
  TempDir dir;
  sparse_file(dir);
  TerminalSession session(on_two_processors(dir.path(), {"sparse"}));
  ASSERT_TRUE(counts_the_sparse_file_on_threads(session));
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(255)) << session.screen();
  EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << session.screen();
  EXPECT_EQ(session.row(1), kTitleRow) << session.screen();
  EXPECT_EQ(session.row(2), "") << session.screen();
  EXPECT_EQ(session.row(3), size_row(kSparseSize)) << session.screen();
  const std::string percent = session.row(4);
  EXPECT_TRUE(percent.starts_with("Percent Complete : ") && percent.ends_with("%"))
      << session.screen();
  EXPECT_EQ(session.row(5), words_row(0)) << session.screen();
  EXPECT_EQ(session.row(6), "^C") << session.screen();
  EXPECT_EQ(session.row(7), "") << session.screen();
  EXPECT_EQ(session.cursor(), std::make_pair(7, 1)) << session.screen();
  EXPECT_TRUE(settings_restored(session));
}

}  // namespace
}  // namespace quiblton::e2e
