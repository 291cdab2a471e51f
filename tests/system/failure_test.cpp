/*
 * Checks both halves of failure reporting: a table pins the number that each errno becomes, and
 * the other tests call fail() and look at what it leaves behind. As fail() ends the process it
 * runs in, those calls go through run_in_child, and the parent compares exit code, output and
 * signal.
 */
#include "system/failure.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "support/child.hpp"

namespace quiblton::system {
namespace {

using test_support::hex;
using test_support::run_in_child;

TEST(ErrorNumber, MapsErrnoToTheReportedNumber) {
  struct Row {
    int errno_value;
    int number;
  };
  // Errnos share numbers: ENOTDIR and ENAMETOOLONG both give 3. An errno of 0 still gives 162, so
  // a failure cannot end up with the exit status of success.
  const Row rows[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},   {ENFILE, 4},   {EACCES, 5},
      {EPERM, 5},  {EISDIR, 5},  {EROFS, 150},      {ENXIO, 152},  {ENODEV, 152}, {ENOMEDIUM, 152},
      {EIO, 154},  {EBADF, 162}, {EOVERFLOW, 162},  {EINVAL, 162}, {0, 162},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_number(row.errno_value), row.number) << "errno " << row.errno_value;
  }
}

TEST(FailureReport, WritesOneLineToStandardOutputAndExitsWithTheNumber) {
  struct Row {
    int number;
    Location where;
    const char* line;
  };
  // Numbers are padded to three digits, both halves of a location to four upper-case hex digits:
  // 0x00EF prints as 00EF.
  const Row rows[] = {
      {2, kSizeQuery, "Runtime error 002 at 0001:0041.\r\n"},
      {154, kFirstRead, "Runtime error 154 at 0001:0052.\r\n"},
      {162, kEndOfTextTest, "Runtime error 162 at 0001:0063.\r\n"},
      {5, kClose, "Runtime error 005 at 0001:0074.\r\n"},
      {150, Location{0xABCD, 0x00EF}, "Runtime error 150 at ABCD:00EF.\r\n"},
  };
  for (const Row& row : rows) {
    const auto result = run_in_child([&] { fail(row.number, row.where); });
    EXPECT_EQ(result.exit_code, row.number) << row.line;
    EXPECT_EQ(result.out, row.line) << hex(result.out);
  }
}

// The layer that holds the terminal lets go of it before the line, and the
// report calls nothing else above it.
TEST(FailureReport, RunsTheReleaseHookFirst) {
  const auto result = run_in_child([] {
    set_release_hook([] {
      // Status 90 tells a failed set-up apart from the expected 154.
      if (::write(STDOUT_FILENO, "released\n", 9) != 9) _exit(90);
    });
    fail(154, kFirstRead);
  });
  EXPECT_EQ(result.exit_code, 154);
  EXPECT_EQ(result.out, "released\nRuntime error 154 at 0001:0052.\r\n") << hex(result.out);
}

TEST(FailureReport, ExitStatusHoldsWhenStandardOutputIsClosed) {
  const auto result = run_in_child([] {
    ::close(STDOUT_FILENO);
    fail(154, kEndOfTextTest);
  });
  EXPECT_EQ(result.exit_code, 154);
  EXPECT_EQ(result.signal, 0);
}

TEST(FailureReport, ExitStatusHoldsOnABrokenPipe) {
  const auto result = run_in_child([] {
    // Closing the pipe's only read end makes a write to it raise SIGPIPE, whose default action
    // would kill the child before it could exit with 5.
    int ends[2];
    if (::pipe(ends) != 0) _exit(90);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    // SIGPIPE as a shell leaves it: the report must still end with the number.
    ::signal(SIGPIPE, SIG_DFL);
    fail(5, kSizeQuery);
  });
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_EQ(result.signal, 0);
}

}  // namespace
}  // namespace quiblton::system
