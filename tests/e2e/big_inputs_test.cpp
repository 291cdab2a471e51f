// Big files and files that change while they are read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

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

// Under a limit on its address space of 6 to 8 MiB, where the threads and
// their buffers cannot all be had, a file that would be read on several
// threads is counted on fewer, or on one, or the failure report says that
// memory ran out; never an abort. A sanitizer's or an emulator's own
// reservations do not fit in such a limit.
TEST(BigInputsTest, UnderATightMemoryLimitAFileIsCountedOrReportedNeverAborted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  if (!launcher().empty())
    GTEST_SKIP() << "the emulator reserves more address space than the limit";
  TempDir dir;
  constexpr long long kLines = 40LL * 1024 * 1024 / 12;
  dir.write("forty.txt", test_support::repeat("alpha beta\r\n", static_cast<std::size_t>(kLines)));
  for (const long long mebibytes : {6, 7, 8}) {
    SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
    SessionOptions options = program_in(dir.path(), {"forty.txt"});
    options.stdout_to = SessionOptions::Stdout::pipe;
    options.before_exec = [mebibytes] {
      const rlimit limit{static_cast<rlim_t>(mebibytes << 20),
                         static_cast<rlim_t>(mebibytes << 20)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(97);
    };
    TerminalSession session(std::move(options));
    const ExitStatus status = session.wait_exit(60s);
    if (status == ExitStatus::code(203)) {
      EXPECT_EQ(session.stdout_text(), "Runtime error 203 at 0001:0030.\r\n");
      continue;
    }
    ASSERT_EQ(status, ExitStatus::code(0)) << session.screen();
    EXPECT_TRUE(
        shows_count_screen(session, count_screen("FORTY.TXT", 12 * kLines, "100.00", 2 * kLines)));
  }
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
    const std::string words = repeated("word ", static_cast<std::size_t>(row.size / 5));
    const std::filesystem::path path = dir.write("changing", words);
    const auto size = static_cast<long long>(words.size());
    TerminalSession session(program_in(dir.path(), {"changing"}));
    ASSERT_TRUE(session.wait_for_row(3, size_row(size), 20s)) << row.label;
    if (row.changed < size) {
      std::filesystem::resize_file(path, static_cast<std::uintmax_t>(row.changed));
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      const std::string more =
          repeated("word ", static_cast<std::size_t>((row.changed - size) / 5));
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
