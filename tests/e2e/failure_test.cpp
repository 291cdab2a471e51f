// Endings other than a finished count, on a real terminal: the failure
// report, and a read-only file for a user who may not write it. (The break
// key's are in break_key_test.cpp.)
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "program.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

::testing::AssertionResult settings_restored(const TerminalSession& session) {
  if (same_settings(session.settings_at_start(), session.settings())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "terminal settings at start: " << describe(session.settings_at_start())
         << "\nat the end: " << describe(session.settings());
}

// Reading /proc/self/mem from its start fails with EIO at the first read.
TEST(FailureReportTest, ReadErrorGoesToStandardOutputNotTheTerminal) {
  TempDir dir;
  SessionOptions options = program_in(dir.path(), {"/proc/self/mem"});
  options.stdout_to = SessionOptions::Stdout::pipe;
  TerminalSession session(std::move(options));
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(154)) << session.screen();
  EXPECT_EQ(session.stdout_text(), "Runtime error 154 at 0001:0052.\r\n");
  EXPECT_EQ(session.raw().find("Runtime error"), std::string::npos) << session.screen();
  EXPECT_EQ(session.row(1), kTitleRow) << "what was written stays\n" << session.screen();
  EXPECT_TRUE(settings_restored(session));
}

// A user who may read a file but not write it gets it counted (as root every
// file is writable, so the program runs as nobody then). The program is
// copied where that user can reach it.
TEST(ReadOnlyFileTest, IsCountedForAUserWhoCannotWriteIt) {
  TempDir dir;
  const std::filesystem::path program = dir.path() / "quiblton";
  std::filesystem::copy_file(kProgram, program);
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  const std::filesystem::path file = dir.write("read-only.txt", "can be read, not written\r\n");
  std::filesystem::permissions(file, std::filesystem::perms(0444));

  SessionOptions options = program_in(dir.path(), {});
  options.argv = program_argv({"read-only.txt"}, program.string());
  if (geteuid() == 0) {
    options.before_exec = [] {
      constexpr gid_t kNobodyGroup = 65534;
      constexpr uid_t kNobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(kNobodyGroup) != 0 || setuid(kNobody) != 0) {
        _exit(99);
      }
      // Make sure the drop worked: the file must not open for writing now.
      if (::open("read-only.txt", O_WRONLY) >= 0) _exit(98);
    };
  }
  TerminalSession session(std::move(options));
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("READ-ONLY.TXT", 26, "100.00", 5)));
}

}  // namespace
}  // namespace quiblton::e2e
