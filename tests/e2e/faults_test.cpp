// Faults around the program rather than in it: the failure report written to
// a standard output that is closed or a broken pipe, the terminal hung up in
// the middle of a count or at the prompt, a medium that fails part-way and
// memory that runs out (through a preload library).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "program.hpp"
#include "reliability.hpp"
#include "support/text.hpp"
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

constexpr long long kRead = 256 * 1024;

// A medium that gives the bytes before a bad sector and then fails: the short
// read is no end of the file; the read on from where it stopped fails and is
// reported as a later read's, on one thread and on several (a file big
// enough for them). A short read followed by more bytes counts them all.
TEST(FaultsTest, AShortReadIsReadOnAndAFailureAfterItReported) {
  TempDir dir;
  const long long small_lines = 1024 * 1024 / 12;
  const long long big_lines = 24LL * 1024 * 1024 / 12;
  dir.write("small.txt", test_support::repeat("alpha beta\r\n", small_lines));
  dir.write("big.txt", test_support::repeat("alpha beta\r\n", big_lines));
  struct Row {
    const char* name;
    long long lines;
    long long offset;
    long long length;
    int errno_value;
  };
  const Row rows[] = {
      {"small.txt", small_lines, 0, 100, EIO},     {"small.txt", small_lines, 2 * kRead, 7, EIO},
      {"small.txt", small_lines, 0, 100, 0},       {"small.txt", small_lines, 3 * kRead, 1, 0},
      {"big.txt", big_lines, 0, 100, EIO},         {"big.txt", big_lines, 40 * kRead, 1000, EIO},
      {"big.txt", big_lines, 40 * kRead, 1000, 0}, {"big.txt", big_lines, 0, 1, 0},
  };
  for (const Row& row : rows) {
    const std::string setting = "QUIBLTON_FAULT_SHORT=" + std::to_string(row.offset) + ":" +
                                std::to_string(row.length) + ":" + std::to_string(row.errno_value);
    SCOPED_TRACE(std::string(row.name) + " " + setting);
    std::optional<SessionOptions> options = with_faults(dir.path(), {row.name}, setting);
    if (!options) GTEST_SKIP() << "the fault library cannot be preloaded here";
    TerminalSession session(std::move(*options));
    if (row.errno_value != 0) {
      EXPECT_EQ(session.wait_exit(), ExitStatus::code(154)) << session.screen();
      EXPECT_EQ(session.stdout_text(), "Runtime error 154 at 0001:0063.\r\n");
      continue;
    }
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    std::string shown = row.name;
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(
        shows_count_screen(session, count_screen(shown, 12 * row.lines, "100.00", 2 * row.lines)));
  }
}

// Page buffers that cannot be had: from the first one on, not even the
// one-thread loop can run, and the failure report says so before anything is
// drawn; from a later one on, a file big enough for several threads is
// counted on fewer, or in the one-thread loop. (The library fails every
// aligned allocation from the Nth on: the file's buffer is the first, the
// window of the threads the second, their buffers the next.)
TEST(FaultsTest, MemoryThatRunsOutMeansFewerThreadsOrTheReport) {
  TempDir dir;
  const long long lines = 24LL * 1024 * 1024 / 12;
  dir.write("big.txt", test_support::repeat("alpha beta\r\n", lines));
  for (const int failing_from : {1, 2, 3, 4, 5, 6}) {
    const std::string setting = "QUIBLTON_FAULT_PAGE_BUFFERS=" + std::to_string(failing_from);
    SCOPED_TRACE(setting);
    std::optional<SessionOptions> options = with_faults(dir.path(), {"big.txt"}, setting);
    if (!options) GTEST_SKIP() << "the fault library cannot be preloaded here";
    TerminalSession session(std::move(*options));
    if (failing_from == 1) {
      EXPECT_EQ(session.wait_exit(), ExitStatus::code(203)) << session.screen();
      EXPECT_EQ(session.stdout_text(), "Runtime error 203 at 0001:0030.\r\n");
      EXPECT_EQ(session.row(1), "") << session.screen();
      continue;
    }
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    EXPECT_TRUE(
        shows_count_screen(session, count_screen("BIG.TXT", 12 * lines, "100.00", 2 * lines)));
  }
}

// What the program wrote to the terminal, write by write, as the fault
// library logs it (QUIBLTON_WRITE_TIMES).
struct TerminalWrite {
  long long began_ns = 0;
  long long returned_ns = 0;
  std::string bytes;
};

std::vector<TerminalWrite> terminal_writes(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::vector<TerminalWrite> writes;
  TerminalWrite w;
  std::size_t length = 0;
  while (in >> w.began_ns >> w.returned_ns >> length && in.get() == '\n') {
    w.bytes.assign(length, '\0');
    if (!in.read(w.bytes.data(), static_cast<std::streamsize>(length)) || in.get() != '\n') break;
    writes.push_back(w);
  }
  return writes;
}

// On a terminal a count on several threads draws its blocks at least the
// redraw interval of 50 ms apart, however quickly the regions come: the block
// of a region kept for it is drawn as that region is taken, and the next
// region is asked to keep its bytes only when a block is due, never while one
// is kept. Only the last block, of the totals, may follow at once. Every read
// of the 64 MiB file waits 5 ms, so that the count lasts long enough for
// several blocks. The gaps are measured between the program's own writes to
// the terminal (each block is one), which a busy machine can only make
// longer, not between the moments the harness read them.
TEST(FaultsTest, ACountOnSeveralThreadsDrawsItsBlocksAtLeast50MsApart) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "one processor: no threads";
  TempDir dir;
  const long long lines = 64LL * 1024 * 1024 / 16;
  dir.write("big.txt", test_support::repeat("alpha beta gam\r\n", lines));
  const std::filesystem::path log = dir.path() / "writes";
  std::optional<SessionOptions> options =
      with_faults(dir.path(), {"big.txt"}, "QUIBLTON_FAULT_SLOW=5");
  if (!options) GTEST_SKIP() << "the fault library cannot be preloaded here";
  options->environment.push_back("QUIBLTON_WRITE_TIMES=" + log.string());
  TerminalSession session(std::move(*options));
  ASSERT_EQ(session.wait_exit(60s), ExitStatus::code(0)) << session.screen();
  ASSERT_TRUE(
      shows_count_screen(session, count_screen("BIG.TXT", 16 * lines, "100.00", 3 * lines)));
  std::vector<TerminalWrite> blocks = terminal_writes(log);
  std::erase_if(blocks, [](const TerminalWrite& w) {
    return w.bytes.find("Percent Complete : ") == std::string::npos;
  });
  ASSERT_GE(blocks.size(), 4U)
      << "too few blocks to measure; the count took "
      << (blocks.empty() ? 0 : (blocks.back().began_ns - blocks.front().began_ns) / 1000000)
      << " ms";
  for (std::size_t k = 1; k + 1 < blocks.size(); ++k) {
    const long long gap_ms = (blocks[k].began_ns - blocks[k - 1].returned_ns) / 1000000;
    EXPECT_GE(gap_ms, 50) << "blocks " << k << " and " << k + 1 << " of " << blocks.size();
  }
}

// The share of a file's pages in the page cache, as mincore tells its owner.
double residency(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size == 0) return -1;
  const auto size = static_cast<std::size_t>(status.st_size);
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapping == MAP_FAILED) return -1;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> in_cache((size + static_cast<std::size_t>(page) - 1) /
                                      static_cast<std::size_t>(page));
  const bool told = ::mincore(mapping, size, in_cache.data()) == 0;
  ::munmap(mapping, size);
  if (!told) return -1;
  const auto there = std::count_if(in_cache.begin(), in_cache.end(),
                                   [](unsigned char c) { return (c & 1U) != 0; });
  return static_cast<double>(there) / static_cast<double>(in_cache.size());
}

// Written out to the device and dropped from the page cache; false where
// the cache cannot drop it (tmpfs).
bool evicted(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool dropped =
      fd >= 0 && ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  if (fd >= 0) ::close(fd);
  return dropped && residency(path) == 0;
}

// Whether this machine can read the file around the page cache as the
// program does: the file system takes O_DIRECT, and there are huge pages to
// read into.
bool reads_around_the_cache(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (fd < 0) return false;
  ::close(fd);
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  constexpr int kCollapse = 25;  // MADV_COLLAPSE, Linux 6.1
  auto* buffer = static_cast<char*>(std::aligned_alloc(kHuge, kHuge));
  if (buffer == nullptr) return false;
  bool huge = ::madvise(buffer, kHuge, MADV_HUGEPAGE) == 0;
  buffer[0] = 1;
  huge = huge && ::madvise(buffer, kHuge, kCollapse) == 0;
  std::free(buffer);
  return huge;
}

// A file larger than half the memory the system has available is read
// around the page cache: counted as ever, and left out of the cache, which
// held none of it before. With this machine's memory, the same file is read
// through the cache, which then holds it for the next count.
TEST(FaultsTest, AFileTooBigForThePageCacheIsReadAroundIt) {
  TempDir dir;
  const long long lines = 24LL * 1024 * 1024 / 12;
  const std::filesystem::path path =
      dir.write("big.txt", test_support::repeat("alpha beta\r\n", lines));
  const bool around_here = reads_around_the_cache(path);
  for (const bool too_big : {true, false}) {
    SCOPED_TRACE(too_big ? "16 MiB available" : "this machine's memory");
    const std::string setting =
        too_big ? "QUIBLTON_FAULT_MEMORY_AVAILABLE=" + std::to_string(16 << 20) : "QUIBLTON_NONE=";
    std::optional<SessionOptions> options = with_faults(dir.path(), {"big.txt"}, setting);
    if (!options) GTEST_SKIP() << "the fault library cannot be preloaded here";
    if (!evicted(path)) GTEST_SKIP() << "this file system keeps its files in the page cache";
    TerminalSession session(std::move(*options));
    EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
    EXPECT_TRUE(
        shows_count_screen(session, count_screen("BIG.TXT", 12 * lines, "100.00", 2 * lines)));
    const double resident = residency(path);
    // Most of it: the machine may evict some meanwhile.
    if (!too_big) {
      EXPECT_GT(resident, 0.5);
    } else if (around_here) {
      EXPECT_LT(resident, 0.05);
    } else {
      std::cout << "note: no reads around the page cache on this machine\n";
    }
  }
}

// A read of one thread fails while the others wait in reads that take
// seconds: the failure report comes at once, not after them.
TEST(FaultsTest, TheFailureReportComesAtOnceWhileOtherReadsWait) {
  if (!two_processors()) GTEST_SKIP() << "every file is read on one thread here";
  TempDir dir;
  sparse_file(dir);
  const std::filesystem::path mark = dir.path() / "a read waits";
  // The first region gives 100 bytes and then fails, once another read
  // waits: every read after the first region waits 8 s.
  std::optional<SessionOptions> options =
      with_faults(dir.path(), {"sparse"},
                  "QUIBLTON_FAULT_SLOW=8000:" + mark.string() + ":" + std::to_string(kRead));
  if (!options) GTEST_SKIP() << "the fault library cannot be preloaded here";
  options->environment.emplace_back("QUIBLTON_FAULT_SHORT=0:100:5");  // EIO
  options->before_exec = on_two_processors(dir.path(), {}).before_exec;
  TerminalSession session(std::move(*options));
  EXPECT_EQ(session.wait_exit(kEndsAtOnce), ExitStatus::code(154)) << session.screen();
  EXPECT_TRUE(std::filesystem::exists(mark)) << "no read waited when the other failed";
  EXPECT_EQ(session.stdout_text(), "Runtime error 154 at 0001:0063.\r\n");
  EXPECT_TRUE(settings_restored(session));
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
    ASSERT_TRUE(fifo.write(test_support::repeat("one two\r\n", 30)));
    ASSERT_TRUE(session.wait_for_row(5, words_row(18)));
    session.hang_up();
    EXPECT_TRUE(keeps_sleeping(session.pid())) << "waiting for the text after the hang-up";
    ASSERT_TRUE(fifo.write(test_support::repeat("one two\r\n", 30)));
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
