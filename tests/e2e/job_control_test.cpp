// Job control: the program as a job in the background, stopped, moved between
// the background and the foreground and ended there, as a shell with job
// control moves it; under a timeout wrapper, which runs it in a process group
// of its own; and with signals ignored at start, as a script's background
// job has SIGINT ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "program.hpp"
#include "reliability.hpp"
#include "support/spawn.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

// No byte of the program's drawing: no escape sequence at all, so no clear,
// no cursor move, no title.
::testing::AssertionResult drew_nothing(const TerminalSession& session) {
  if (session.raw().find('\x1b') == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "escape sequences sent: " << hex(session.raw()) << "\n"
                                       << session.screen();
}

constexpr std::string_view kClear = "\x1b[H\x1b[2J";

// The first block of a count of a FIFO (first_block_of_a_fifo) with its line
// end: every byte the program wrote so far is in raw(). It then waits for
// the FIFO's next bytes.
::testing::AssertionResult whole_first_block(TerminalSession& session, Fifo& fifo) {
  if (auto drawn = first_block_of_a_fifo(session, fifo); !drawn) return drawn;
  return session.wait_for([&] { return session.cursor() == std::make_pair(6, 1); },
                          "the cursor below the block");
}

// Ctrl-Z, and the shell takes the terminal back, as a shell does when its
// job stops.
::testing::AssertionResult suspended_by_ctrl_z(TerminalSession& session) {
  if (auto off = session.wait_for([&] { return !echoes(session.settings()); }, "echo off"); !off) {
    return off;
  }
  session.send("\x1a");
  if (!session.wait_stopped()) return ::testing::AssertionFailure() << "not stopped";
  if (!session.to_background()) return ::testing::AssertionFailure() << "the terminal not taken";
  return ::testing::AssertionSuccess();
}

// The words the last block shows; -1 before a whole number shows.
long long words_shown(const TerminalSession& session) {
  const std::string row = session.row(5);
  const std::string start = words_row(0).substr(0, words_row(0).size() - 1);
  if (!row.starts_with(start) || row.size() == start.size()) return -1;
  long long words = 0;
  for (const char digit : row.substr(start.size())) {
    if (digit < '0' || digit > '9') return -1;
    words = words * 10 + (digit - '0');
  }
  return words;
}

// Started in the background, it counts and ends as any command does there:
// its last text as a plain line where the cursor is, the terminal's settings
// and screen left alone, never stopped for the terminal (nothing here sets
// `stty tostop`).
TEST(JobControlTest, StartedInTheBackgroundItEndsAsACommandWithoutAStop) {
  struct Row {
    const char* label;
    std::vector<std::string> arguments;
    std::string row_1;
    ExitStatus status;
  };
  const Row rows[] = {
      {"a count", {"words"}, summary_row("WORDS", 2000), ExitStatus::code(0)},
      {"a missing file", {"missing"}, not_found_row("MISSING"), ExitStatus::code(0)},
      {"the failure report",
       {"/proc/self/mem"},
       "Runtime error 154 at 0001:0052.",
       ExitStatus::code(154)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    dir.write("words", repeat("one two\r\n", 1000));
    SessionOptions options = program_in(dir.path(), row.arguments);
    options.in_background = true;
    TerminalSession session(std::move(options));
    ASSERT_NE(session.foreground_group(), session.pid());
    EXPECT_EQ(session.wait_exit(), row.status) << session.screen();
    EXPECT_EQ(session.stops(), 0) << "stopped by signal " << session.last_stop_signal();
    EXPECT_EQ(session.row(1), row.row_1) << session.screen();
    EXPECT_EQ(session.row(2), "") << session.screen();
    EXPECT_TRUE(drew_nothing(session));
    EXPECT_TRUE(settings_restored(session));
  }
}

// The count of a FIFO goes on in the background with nothing drawn and the
// terminal's settings left as the shell has them, whether it started there
// or was sent there (Ctrl-Z, then `bg`). Brought to the foreground, with no
// SIGCONT (a shell sends none to a job that runs), it takes the terminal and
// draws the whole screen anew, and ends as a count in the foreground does;
// also when it is brought there before it read anything in the background.
// The settings it puts back at the end are those it found when it first had
// the terminal: started in the background, those of the foreground then.
TEST(JobControlTest, InTheBackgroundItCountsUnseenAndBroughtToTheForegroundItDraws) {
  struct Row {
    const char* label;
    bool started_there;
    bool reads_there;
  };
  const Row rows[] = {
      {"started in the background", true, true},
      {"after Ctrl-Z and bg", false, true},
      {"after Ctrl-Z, bg and fg with nothing read between", false, false},
  };
  const auto clears = [](const TerminalSession& session) {
    return occurrences(session.raw(), "\x1b[2J");
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    Fifo fifo(dir.path() / "words");
    SessionOptions options = program_in(dir.path(), {"words"});
    options.in_background = row.started_there;
    TerminalSession session(std::move(options));
    long long words = 60;
    if (row.started_there) {
      ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
      ASSERT_TRUE(fifo.write(repeat("one two\r\n", 30)));
    } else {
      ASSERT_TRUE(whole_first_block(session, fifo));
      ASSERT_TRUE(suspended_by_ctrl_z(session));
      session.signal(SIGCONT);
    }
    const std::size_t written_before = session.raw().size();
    const int stops_before = session.stops();
    if (row.reads_there) {
      ASSERT_TRUE(fifo.write(repeat("three four\r\n", 100)));
      words += 200;
    }
    ASSERT_TRUE(session.wait_for([&] { return fifo.unread() == 0; }, "the FIFO read"));
    // Asleep in its next read: past any block it would have drawn.
    ASSERT_TRUE(keeps_sleeping(session.pid()));
    EXPECT_EQ(session.stops(), stops_before) << "stopped by signal " << session.last_stop_signal();
    EXPECT_TRUE(settings_restored(session)) << "in the background";
    termios found = session.settings_at_start();
    if (row.started_there) {
      // The shell's settings change meanwhile (`stty ixany`, say).
      found.c_iflag |= IXANY;
      session.set_settings(found);
    }

    ASSERT_TRUE(session.to_foreground());
    const int clears_in_all = row.started_there ? 1 : 2;
    ASSERT_TRUE(feed_until(
        session, fifo, words, [&] { return clears(session) == clears_in_all; },
        "a block on a cleared screen"));
    EXPECT_TRUE(session.wait_for([&] { return !echoes(session.settings()); },
                                 "the program's settings in the foreground"));
    // Nothing between what it wrote before and the drawing in the foreground.
    EXPECT_EQ(session.raw().find(kClear, written_before), written_before)
        << hex(session.raw().substr(written_before));
    fifo.close();
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    EXPECT_EQ(clears(session), clears_in_all);
    EXPECT_TRUE(shows_count_screen(session, count_screen("WORDS", 0, "100.00", words)));
    EXPECT_TRUE(same_settings(found, session.settings()))
        << "expected " << describe(found) << "\nnow " << describe(session.settings());
  }
}

// Every ending signal ends the program at once wherever it is: stopped by
// Ctrl-Z with the shell holding the terminal (a shell sends SIGCONT after the
// signal to a stopped job), running in the background after `bg`, or started
// there. It ends as the signal does (SIGINT as the break key, 255, without
// the "^C" of a key typed), the terminal's settings as the shell has them.
TEST(JobControlTest, StoppedOrInTheBackgroundEveryEndingSignalEndsIt) {
  enum class Where { stopped, sent_to_the_background, started_there };
  struct Place {
    const char* label;
    Where where;
  };
  const Place places[] = {
      {"stopped by Ctrl-Z", Where::stopped},
      {"after Ctrl-Z and bg", Where::sent_to_the_background},
      {"started in the background", Where::started_there},
  };
  struct Ending {
    int signal_number;
    ExitStatus status;
  };
  const Ending endings[] = {
      {SIGTERM, ExitStatus::signal(SIGTERM)},
      {SIGHUP, ExitStatus::signal(SIGHUP)},
      {SIGINT, ExitStatus::code(255)},
  };
  for (const Place& place : places) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(std::string(place.label) + ", " + strsignal(ending.signal_number));
      TempDir dir;
      Fifo fifo(dir.path() / "words");
      SessionOptions options = program_in(dir.path(), {"words"});
      options.in_background = place.where == Where::started_there;
      TerminalSession session(std::move(options));
      if (place.where == Where::started_there) {
        ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
        ASSERT_TRUE(fifo.write(repeat("one two\r\n", 30)));
        ASSERT_TRUE(session.wait_for([&] { return fifo.unread() == 0; }, "the FIFO read"));
      } else {
        ASSERT_TRUE(whole_first_block(session, fifo));
        ASSERT_TRUE(suspended_by_ctrl_z(session));
        if (place.where == Where::sent_to_the_background) {
          session.signal(SIGCONT);
          ASSERT_TRUE(session.wait_for([&] { return !session.stopped(); }, "running again"));
        }
      }
      const std::size_t written_before = session.raw().size();
      ASSERT_TRUE(session.signal(ending.signal_number)) << std::strerror(errno);
      if (session.stopped()) session.signal(SIGCONT);
      EXPECT_EQ(session.wait_exit(), ending.status) << session.screen();
      EXPECT_EQ(session.raw().size(), written_before) << hex(session.raw().substr(written_before));
      EXPECT_TRUE(settings_restored(session));
    }
  }
}

// `timeout` runs the program in a process group of its own, in the
// background of the terminal, and ends it with a signal at the time given:
// the wrapper returns then, with its own status, the terminal as it was, and
// nothing of the program on the screen.
TEST(JobControlTest, UnderTimeoutACountEndsAtTheTime) {
  struct Row {
    const char* options;
    int status;
  };
  const Row rows[] = {
      {"", 124},
      {"-s INT", 124},
      {"-s HUP", 124},
      // The program's own status: the signal's, or the break key's.
      {"--preserve-status", 128 + SIGTERM},
      {"--preserve-status -s INT", 255},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("timeout ") + row.options);
    TempDir dir;
    SessionOptions options = program_in(dir.path(), {});
    options.argv = from_a_shell("/bin/sh", std::string("timeout ") + row.options +
                                               " 1 \"$@\" /dev/zero; echo \"status $?\"");
    TerminalSession session(std::move(options));
    const std::string status = "status " + std::to_string(row.status);
    ASSERT_TRUE(session.wait_for_text(status));
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    EXPECT_EQ(session.row(1), status) << session.screen();
    EXPECT_TRUE(drew_nothing(session));
    EXPECT_TRUE(settings_restored(session));
  }
}

// Started in the background with no file name, the program writes no prompt
// there: its read of the terminal stops it (SIGTTIN), as a shell's `read` is
// stopped. Brought to the foreground and resumed, it asks for the name and
// counts the file.
TEST(JobControlTest, ThePromptWaitsForTheForeground) {
  TempDir dir;
  dir.write("notes", "one two\r\n");
  SessionOptions options = program_in(dir.path(), {});
  options.in_background = true;
  TerminalSession session(std::move(options));
  ASSERT_TRUE(session.wait_stopped());
  EXPECT_EQ(session.last_stop_signal(), SIGTTIN);
  EXPECT_TRUE(settings_restored(session));
  ASSERT_TRUE(session.to_foreground());
  session.signal(SIGCONT);
  ASSERT_TRUE(session.wait_for_row(1, "Enter filename:"));
  ASSERT_TRUE(wait_for_keys_taken(session));
  session.send("notes\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("NOTES", 9, "100.00", 2)));
  EXPECT_EQ(occurrences(session.raw(), "Enter filename: "), 1) << hex(session.raw());
  EXPECT_EQ(session.stops(), 1);
  EXPECT_TRUE(settings_restored(session));
}

// Stopped while it reads the name (SIGSTOP, which it cannot catch) and
// resumed in the background, with the shell's own settings put back
// meanwhile, the program writes nothing there and waits as a read does
// (SIGTTIN). Brought to the foreground, it takes its settings again and shows
// the prompt and the line anew, and the line goes on.
TEST(JobControlTest, AtThePromptSentToTheBackgroundItWaitsForTheForeground) {
  TempDir dir;
  dir.write("abc", "one two\r\n");
  TerminalSession session(program_in(dir.path(), {}));
  ASSERT_TRUE(session.wait_for_row(1, "Enter filename:"));
  ASSERT_TRUE(wait_for_keys_taken(session));
  session.send("ab");
  ASSERT_TRUE(session.wait_for_row(1, "Enter filename: ab"));
  ASSERT_TRUE(session.signal(SIGSTOP));
  ASSERT_TRUE(session.wait_stopped());
  ASSERT_TRUE(session.to_background());
  session.set_settings(session.settings_at_start());
  session.signal(SIGCONT);
  ASSERT_TRUE(session.wait_for([&] { return session.stops() == 2; }, "a stop in the background"));
  EXPECT_EQ(session.last_stop_signal(), SIGTTIN);
  EXPECT_TRUE(settings_restored(session)) << "in the background";
  ASSERT_TRUE(session.to_foreground());
  session.signal(SIGCONT);
  ASSERT_TRUE(session.wait_for_row(2, "Enter filename: ab"));
  ASSERT_TRUE(wait_for_keys_taken(session));
  session.send("c\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("ABC", 9, "100.00", 2)));
  EXPECT_EQ(occurrences(session.raw(), "Enter filename: "), 2) << hex(session.raw());
  EXPECT_TRUE(settings_restored(session));
}

// With `stty tostop` a job in the background is stopped when it writes to
// the terminal: the program is stopped at its last line, as `cat` is, and
// brought to the foreground it writes it and ends.
TEST(JobControlTest, WithTostopTheLastLineWaitsForTheForeground) {
  TempDir dir;
  Fifo fifo(dir.path() / "words");
  SessionOptions options = program_in(dir.path(), {"words"});
  options.in_background = true;
  // `stty tostop`, from the background as the job starts there.
  options.before_exec = [] {
    std::signal(SIGTTOU, SIG_IGN);
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0) _exit(98);
    settings.c_lflag |= TOSTOP;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) _exit(98);
    std::signal(SIGTTOU, SIG_DFL);
  };
  TerminalSession session(std::move(options));
  termios found = session.settings_at_start();
  found.c_lflag |= TOSTOP;
  ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
  ASSERT_TRUE(fifo.write(repeat("one two\r\n", 30)));
  fifo.close();
  ASSERT_TRUE(session.wait_stopped());
  EXPECT_EQ(session.last_stop_signal(), SIGTTOU);
  ASSERT_TRUE(session.to_foreground());
  session.signal(SIGCONT);
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_EQ(session.row(1), summary_row("WORDS", 60)) << session.screen();
  EXPECT_EQ(session.row(2), "") << session.screen();
  EXPECT_TRUE(drew_nothing(session));
  EXPECT_EQ(session.stops(), 1);
  EXPECT_TRUE(same_settings(found, session.settings()))
      << "expected " << describe(found) << "\nnow " << describe(session.settings());
}

// The signals a script's background job has ignored (SIGINT, as a shell
// without job control starts it), or nohup's caller: each stays ignored, so a
// count goes on after it. The break key typed on the program's terminal is
// no signal another program sent: it still ends the count with "^C" and 255.
const int kIgnoredAtStart[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

TEST(JobControlTest, ASignalIgnoredAtStartStaysIgnoredOnATerminal) {
  for (const int signal_number : kIgnoredAtStart) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    Fifo fifo(dir.path() / "words");
    SessionOptions options = program_in(dir.path(), {"words"});
    options.before_exec = [signal_number] { std::signal(signal_number, SIG_IGN); };
    TerminalSession session(std::move(options));
    ASSERT_TRUE(first_block_of_a_fifo(session, fifo));
    // Taken in the wait for the FIFO, before its next bytes: a block that
    // shows any of them was drawn after it.
    ASSERT_TRUE(session.signal(signal_number));
    long long words = 60;
    ASSERT_TRUE(feed_until(
        session, fifo, words, [&] { return words_shown(session) > 60; },
        "the count going on after the signal"));
    session.send("\x03");
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(255)) << session.screen();
    EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << session.screen();
    EXPECT_TRUE(settings_restored(session));
  }
}

TEST(JobControlTest, ASignalIgnoredAtStartStaysIgnoredWithoutATerminal) {
  for (const int signal_number : kIgnoredAtStart) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    Fifo fifo(dir.path() / "words");
    test_support::SpawnOptions options;
    options.argv = program_argv({"words"});
    options.environment = default_environment();
    options.working_directory = dir.path().string();
    options.in = test_support::SpawnOptions::Stream::dev_null;
    options.out = test_support::SpawnOptions::Stream::pipe;
    options.err = test_support::SpawnOptions::Stream::pipe;
    options.before_exec = [signal_number] { std::signal(signal_number, SIG_IGN); };
    test_support::Spawn child(options);
    ASSERT_TRUE(fifo.open_for_writing());
    ASSERT_TRUE(child.signal(signal_number));
    // The signal is taken in the wait for the FIFO, before these bytes.
    ASSERT_TRUE(fifo.write(repeat("one two\r\n", 30)));
    fifo.close();
    const auto deadline = Clock::now() + kDefaultDeadline;
    std::string out;
    test_support::drain(child.output(), out, {}, deadline);
    EXPECT_EQ(child.wait(deadline), ExitStatus::code(0));
    EXPECT_TRUE(out.ends_with(summary_row("WORDS", 60) + "\r\n")) << out;
  }
}

}  // namespace
}  // namespace quiblton::e2e
