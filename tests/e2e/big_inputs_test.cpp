// Big files and files that change while they are read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "program.hpp"
#include "reliability.hpp"
#include "support/text.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

constexpr long long kFiveGibibytes = 5LL * 1024 * 1024 * 1024;

// Past 4 GiB every counter of 32 bits would have wrapped. The file is a hole
// but for a few words near its end, so it takes no room on the disk.
TEST(BigInputsTest, ASparseFileOfFiveGibibytesIsCountedExactly) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "sparse";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kFiveGibibytes), 0);
    const std::string words = "alpha beta gamma\r\n";
    ASSERT_EQ(::pwrite(fd, words.data(), words.size(), kFiveGibibytes - 1000),
              static_cast<ssize_t>(words.size()));
    ::close(fd);
  }
  TerminalSession session(program_in(dir.path(), {"sparse"}));
  EXPECT_EQ(session.wait_exit(100s), ExitStatus::code(0)) << session.screen();
  EXPECT_TRUE(shows_count_screen(session, count_screen("SPARSE", kFiveGibibytes, "100.00", 3)));
}

// Under every limit on its address space that it starts with, a file that
// would be read on several threads is counted (on as many threads as there is
// memory for, or on one) or the failure report says that memory ran out: never
// an abort or another signal. The limits go up in steps of 8 KiB, narrower
// than any way of running out seen (a throw with no memory left for the
// exception aborted the program over 80 KiB of limits), from below the least
// limit the program starts with (there the loader cannot map the program,
// its libraries or the first thread's TLS and says so, status 127) to above
// the most it can use on this file: three threads, each with a stack of
// 1 MiB and a buffer of 256 KiB, had every one from about 7.6 MiB on. A
// sanitizer's or an emulator's own reservations do not fit in such limits.
TEST(BigInputsTest, UnderEveryMemoryLimitItStartsWithAFileIsCountedOrReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  if (!launcher().empty())
    GTEST_SKIP() << "the emulator reserves more address space than the limit";
  TempDir dir;
  // The least size read on several threads.
  constexpr long long kLines = 16LL * 1024 * 1024 / 16;
  dir.write("sixteen.txt",
            test_support::repeat("alpha beta gam\r\n", static_cast<std::size_t>(kLines)));
  const std::vector<std::string> counted_screen =
      count_screen("SIXTEEN.TXT", 16 * kLines, "100.00", 3 * kLines);
  constexpr long long kFirstKiB = 2048;
  constexpr long long kLastKiB = 9216;
  constexpr long long kStepKiB = 8;
  int refused = 0;
  int reported = 0;
  int counted = 0;
  for (long long kib = kFirstKiB; kib <= kLastKiB; kib += kStepKiB) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    SessionOptions options = program_in(dir.path(), {"sixteen.txt"});
    options.stdout_to = SessionOptions::Stdout::pipe;
    options.before_exec = [kib] {
      const rlimit limit{static_cast<rlim_t>(kib << 10), static_cast<rlim_t>(kib << 10)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(97);
    };
    TerminalSession session(std::move(options));
    const ExitStatus status = session.wait_exit(60s);
    const std::string& output = session.raw();
    if (status == ExitStatus::code(127) &&
        (output.find("error while loading shared libraries") != std::string::npos ||
         output.find("cannot allocate TLS data structures") != std::string::npos)) {
      ++refused;
    } else if (status == ExitStatus::code(203)) {
      ++reported;
      ASSERT_EQ(session.stdout_text(), "Runtime error 203 at 0001:0030.\r\n");
    } else {
      ++counted;
      ASSERT_EQ(status, ExitStatus::code(0)) << session.screen();
      ASSERT_TRUE(shows_count_screen(session, counted_screen));
    }
    if (kib == kFirstKiB) {
      ASSERT_EQ(refused, 1) << "the program starts with the least limit tried: try a lower one";
    }
  }
  EXPECT_GT(counted, 0);
  std::cout << "limits of " << kFirstKiB << " to " << kLastKiB << " KiB in steps of " << kStepKiB
            << ": the loader refused " << refused << ", the report " << reported << ", counted "
            << counted << "\n";
}

// The summary's words and the block's percentage, read off the screen.
struct Shown {
  long long words = -1;
  double percent = -1;
};

Shown shown(const TerminalSession& session) {
  Shown s;
  const std::string percent = session.row(4);
  const std::string summary = session.row(6);
  const std::string percent_head = "Percent Complete : ";
  const std::string summary_head = "The file \"CHANGING\" contains ";
  if (percent.starts_with(percent_head) && percent.ends_with("%")) {
    s.percent = std::stod(percent.substr(percent_head.size()));
  }
  if (summary.starts_with(summary_head) && summary.ends_with(" words.")) {
    s.words = std::stoll(summary.substr(summary_head.size()));
  }
  return s;
}

// A file cut short or grown while the program reads it: no crash, the count of
// what was read and the percentage of it. Whether the change comes before the
// program has read the end is left to chance; either way the words of the
// text read and the percentage agree: every word is five bytes, "word ".
TEST(BigInputsTest, AFileThatChangesWhileItIsReadIsCountedAsRead) {
  struct Row {
    const char* label;
    long long size;     // at the open
    long long changed;  // once the first block is on the screen
  };
  const Row rows[] = {
      {"cut short", 64LL << 20, 1LL << 20},
      {"grown", 8LL << 20, 16LL << 20},
  };
  for (const Row& row : rows) {
    TempDir dir;
    const std::string words = repeat("word ", static_cast<std::size_t>(row.size / 5));
    const std::filesystem::path path = dir.write("changing", words);
    const auto size = static_cast<long long>(words.size());
    TerminalSession session(program_in(dir.path(), {"changing"}));
    ASSERT_TRUE(session.wait_for_row(3, size_row(size))) << row.label;
    if (row.changed < size) {
      std::filesystem::resize_file(path, static_cast<std::uintmax_t>(row.changed));
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      const std::string more = repeat("word ", static_cast<std::size_t>((row.changed - size) / 5));
      ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
      ::close(fd);
    }
    EXPECT_EQ(session.wait_exit(60s), ExitStatus::code(0)) << row.label << "\n" << session.screen();
    EXPECT_EQ(session.row(3), size_row(size)) << row.label << "\n" << session.screen();
    const Shown s = shown(session);
    ASSERT_GE(s.words, 0) << row.label << "\n" << session.screen();
    ASSERT_GE(s.percent, 0) << row.label << "\n" << session.screen();
    EXPECT_EQ(session.row(5), words_row(s.words)) << row.label << "\n" << session.screen();
    // The percentage is rounded to a hundredth: that much of the size, and
    // one word, is the slack. Up to the new size every byte read is text; past
    // it, a read that raced the cut can get zeros where the cut freed the
    // blocks (seen now and then under load, with several threads reading):
    // characters without words.
    const double read = s.percent / 100 * static_cast<double>(size);
    const double slack = static_cast<double>(size) / 10000 / 2 + 5;
    const double words_read = static_cast<double>(s.words) * 5;
    EXPECT_LE(words_read, read + slack) << row.label;
    EXPECT_GE(words_read, std::min(read, static_cast<double>(row.changed)) - slack) << row.label;
    const long long most = std::max(size, row.changed);
    EXPECT_LE(s.words * 5, most) << row.label;
  }
}

}  // namespace
}  // namespace quiblton::e2e
