// Faults around the program rather than in it: the failure report written to
// a standard output that is closed or a broken pipe, and the terminal hung up
// in the middle of a count or at the prompt.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "program.hpp"
#include "reliability.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

// Reading /proc/self/mem from its start fails at the first read with EIO. The
// report cannot be written, yet the exit status still tells the error, and
// nothing of it goes to the terminal instead.
TEST(FaultsTest, TheReportToAClosedOrBrokenStandardOutputStillGivesTheStatus) {
  struct Row {
    const char* label;
    std::function<void()> before_exec;
  };
  const Row rows[] = {
      {"standard output closed", [] { ::close(STDOUT_FILENO); }},
      {"standard output a pipe nobody reads, SIGPIPE as a shell leaves it",
       [] {
         int ends[2];
         if (::pipe(ends) != 0) _exit(97);
         ::close(ends[0]);
         ::dup2(ends[1], STDOUT_FILENO);
         ::close(ends[1]);
         std::signal(SIGPIPE, SIG_DFL);
       }},
  };
  for (const Row& row : rows) {
    TempDir dir;
    SessionOptions options = program_in(dir.path(), {"/proc/self/mem"});
    options.before_exec = row.before_exec;
    TerminalSession session(std::move(options));
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(154)) << row.label << "\n" << session.screen();
    EXPECT_EQ(session.raw().find("Runtime error"), std::string::npos) << row.label;
    EXPECT_EQ(session.row(1), kTitleRow) << row.label << "\n" << session.screen();
    EXPECT_TRUE(settings_restored(session)) << row.label;
  }
}

// Closing the terminal ends the program at once and leaves no process
// behind: during a count that would never end by itself, as SIGHUP does; at
// the prompt either so or, when the end of the terminal's input comes before
// the signal, as after an empty answer.
TEST(FaultsTest, AHangUpEndsTheProgramPromptly) {
  struct Row {
    const char* label;
    std::vector<std::string> arguments;
    std::string wait_for;
    bool may_read_the_end_first;
  };
  const Row rows[] = {
      {"counting /dev/zero", {"/dev/zero"}, size_row(0), false},
      {"at the prompt", {}, "Enter filename:", true},
  };
  for (const Row& row : rows) {
    TempDir dir;
    TerminalSession session(program_in(dir.path(), row.arguments));
    ASSERT_TRUE(session.wait_for_text(row.wait_for)) << row.label;
    const pid_t pid = session.pid();
    session.hang_up();
    const ExitStatus status = session.wait_exit();
    if (!(row.may_read_the_end_first && status == ExitStatus::code(0))) {
      EXPECT_EQ(status, ExitStatus::signal(SIGHUP)) << row.label;
    }
    EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH) << row.label << ": still there";
  }
}

// Started with SIGHUP ignored (nohup), the program outlives the hang-up: it
// neither blocks on the dead terminal nor spins on its errors. Counting, it
// sleeps until the text comes and then ends; at the prompt, the answer reads
// as empty.
TEST(FaultsTest, WithHangUpsIgnoredTheProgramNeitherBlocksNorSpins) {
  {
    TempDir dir;
    Fifo fifo(dir.path() / "words");
    SessionOptions options = program_in(dir.path(), {"words"});
    options.before_exec = [] { std::signal(SIGHUP, SIG_IGN); };
    TerminalSession session(std::move(options));
    ASSERT_TRUE(fifo.open_for_writing()) << session.screen();
    ASSERT_TRUE(fifo.write(repeated("one two\r\n", 30)));
    ASSERT_TRUE(session.wait_for_row(5, words_row(18)));
    session.hang_up();
    EXPECT_TRUE(keeps_sleeping(session.pid())) << "waiting for the text after the hang-up";
    ASSERT_TRUE(fifo.write(repeated("one two\r\n", 30)));
    fifo.close();
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0));
  }
  {
    TempDir dir;
    SessionOptions options = program_in(dir.path(), {});
    options.before_exec = [] { std::signal(SIGHUP, SIG_IGN); };
    TerminalSession session(std::move(options));
    ASSERT_TRUE(session.wait_for_text("Enter filename:"));
    session.hang_up();
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << "at the prompt";
  }
}

}  // namespace
}  // namespace quiblton::e2e
