#include "system/text_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "system/failure.hpp"
#include "system/memory.hpp"
#include "system/page_buffer.hpp"
#include "system/posix/system.hpp"

namespace quiblton::system {
namespace {

class TextFileTest : public ::testing::Test {
 protected:
  std::string make(const std::string& name, const std::string& bytes) {
    return temp_.write(name, bytes).string();
  }

  static std::string read_all(TextFile& file, std::size_t* reads = nullptr) {
    std::string text;
    std::size_t count = 0;
    for (;;) {
      const auto bytes = file.read().bytes;
      ++count;
      if (bytes.empty()) break;
      text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    if (reads != nullptr) *reads = count;
    return text;
  }

  test_support::TempDir temp_;
  // Members are initialised in order of declaration, so this has to stay below temp_.
  const std::string dir_ = temp_.name();
};

// The i / 251 term keeps the bytes from repeating every 256, as i * 7 alone would: byte 0 is 0,
// but byte 256 is (1792 + 1) & 0xFF = 1.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST_F(TextFileTest, ReadsTheWholeFileInBlocksThenEmpty) {
  struct Row {
    std::size_t size;
    std::size_t reads;  // the last one empty
  };
  const Row rows[] = {{0, 1},
                      {1, 2},
                      {kReadSize - 1, 2},
                      {kReadSize, 2},
                      {kReadSize + 1, 3},
                      {2 * kReadSize + 100, 4}};
  for (const Row& row : rows) {
    const std::string bytes = pattern_bytes(row.size);
    const std::string path = make(std::to_string(row.size) + "-bytes", bytes);
    TextFile file;
    ASSERT_TRUE(file.open(path)) << path;
    EXPECT_EQ(file.size().bytes, static_cast<std::int64_t>(row.size));
    std::size_t reads = 0;
    EXPECT_EQ(read_all(file, &reads), bytes) << "size " << row.size;
    EXPECT_EQ(reads, row.reads) << "size " << row.size;
    file.close();
  }
}

TEST_F(TextFileTest, SizeDoesNotMoveThePosition) {
  const std::string path = make("a", "one two");
  TextFile file;
  ASSERT_TRUE(file.open(path));
  const auto first = file.read().bytes;
  // Asked with the position at the end: had size() moved it back, the next read would give the 7
  // bytes again instead of none.
  EXPECT_EQ(file.size().bytes, 7);
  EXPECT_EQ(first.size(), 7U);
  EXPECT_TRUE(file.read().bytes.empty());
  EXPECT_EQ(file.size().bytes, 7);
}

TEST_F(TextFileTest, OneBufferAlignedToAPageForTheWholeRun) {
  const std::string path = make("big", pattern_bytes(kReadSize + 10));
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  TextFile file;
  ASSERT_TRUE(file.open(path));
  const auto first = file.read().bytes;
  const auto second = file.read().bytes;
  ASSERT_EQ(first.size(), kReadSize);
  ASSERT_EQ(second.size(), 10U);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first.data()) % page, 0U);
  EXPECT_EQ(first.data(), second.data());
  file.close();
  ASSERT_TRUE(file.open(path));
  EXPECT_EQ(file.read().bytes.data(), first.data());
}

TEST_F(TextFileTest, WhatCannotBeOpenedAsTextIsFalse) {
  TextFile file;
  // POSIX lets a directory be opened for reading, so a successful open call alone is not enough to
  // accept a path.
  EXPECT_FALSE(file.open(dir_)) << "a directory";
  EXPECT_FALSE(file.open(dir_ + "/missing"));
  EXPECT_FALSE(file.open(make("plain", "x") + "/below"));
  EXPECT_FALSE(file.open(""));
}

TEST_F(TextFileTest, ReadOnlyFileOpensAndTheNameIsNotCut) {
  const std::string name(120, 'n');
  const std::string path = make(name, "read only");
  // Without write permission, an open that also asked to write would fail here, unless the tests
  // run as root.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TextFile file;
  ASSERT_TRUE(file.open(path));
  EXPECT_EQ(read_all(file), "read only");
  file.close();
}

TEST_F(TextFileTest, SpecialFilesAreReadAsTheyCome) {
  TextFile file;
  ASSERT_TRUE(file.open("/dev/zero"));
  EXPECT_EQ(file.size().bytes, 0);
  EXPECT_EQ(file.read().bytes.size(), kReadSize);
  file.close();
}

// Fault injection: each file operation fails in turn through the seam.
namespace fault {
int failing_errno = 0;
int reads_before_failure = 0;
int interrupted_reads = 0;

ssize_t read(int fd, void* buffer, std::size_t size) {
  // The count is tested before it is lowered: 0 fails the first call, 1 lets one through. After
  // the failure it is -1, and later calls reach the real read.
  if (reads_before_failure-- == 0) {
    errno = failing_errno;
    return -1;
  }
  return real_system_calls().read(fd, buffer, size);
}
int fstat(int, struct stat*) {
  errno = failing_errno;
  return -1;
}
ssize_t pread(int, void*, std::size_t, off_t) {
  errno = failing_errno;
  return -1;
}
int close(int fd) {
  // The descriptor is really closed, so the test leaks none; errno is set afterwards because the
  // real call may change it.
  real_system_calls().close(fd);
  errno = failing_errno;
  return -1;
}
// A signal came while the read was blocked.
ssize_t interrupted_read(int fd, void* buffer, std::size_t size) {
  if (interrupted_reads > 0) {
    --interrupted_reads;
    errno = EINTR;
    return -1;
  }
  return real_system_calls().read(fd, buffer, size);
}
}  // namespace fault

// A failed read is the count's to report (where a reading in file order
// meets it): the read gives the system's code, after the bytes before it.
TEST_F(TextFileTest, AFailedReadGivesItsCode) {
  const std::string path = make("words", "some words\r\n");
  for (const int reads_before : {0, 1}) {
    SystemCalls calls = real_system_calls();
    calls.read = fault::read;
    calls.read_at_once = nullptr;  // every read through the one above
    fault::failing_errno = ENXIO;
    fault::reads_before_failure = reads_before;
    const ScopedSystemCalls faults(calls);
    TextFile file;
    ASSERT_TRUE(file.open(path));
    if (reads_before == 1) {
      const TextFile::Read first = file.read();
      EXPECT_EQ(first.error, 0);
      EXPECT_EQ(first.bytes.size(), 12U);
    }
    const TextFile::Read failed = file.read();
    EXPECT_EQ(failed.error, ENXIO);
    EXPECT_TRUE(failed.bytes.empty());
    file.close();
  }
}

// The size query, a read at an offset and the close give the system's code
// too; which failure is reported, and where, is the run's.
TEST_F(TextFileTest, EveryFailingOperationGivesItsCode) {
  const std::string path = make("words", "some words\r\n");
  for (const int errno_value : {EACCES, EIO, EBADF}) {
    TextFile file;
    ASSERT_TRUE(file.open(path));
    SystemCalls calls = real_system_calls();
    calls.fstat = fault::fstat;
    calls.pread = fault::pread;
    calls.close = fault::close;
    fault::failing_errno = errno_value;
    const ScopedSystemCalls faults(calls);
    EXPECT_EQ(file.size().error, errno_value);
    std::uint8_t bytes[4];
    const TextFile::Read failed = file.read_at(bytes, 0);
    EXPECT_EQ(failed.error, errno_value);
    EXPECT_TRUE(failed.bytes.empty());
    EXPECT_EQ(file.close(), errno_value);
    EXPECT_EQ(file.close(), 0) << "closed the first time, failure or not";
  }
}

TEST_F(TextFileTest, AReadAtAnOffsetGivesTheBytesThereAndNoneAtTheEnd) {
  const std::string path = make("words", "some words\r\n");
  TextFile file;
  ASSERT_TRUE(file.open(path));
  std::uint8_t bytes[5];
  const TextFile::Read words = file.read_at(bytes, 5);
  EXPECT_EQ(words.error, 0);
  EXPECT_EQ(std::string(words.bytes.begin(), words.bytes.end()), "words");
  EXPECT_EQ(words.bytes.data(), bytes);
  const TextFile::Read end = file.read_at(bytes, 12);
  EXPECT_EQ(end.error, 0);
  EXPECT_TRUE(end.bytes.empty());
  EXPECT_EQ(file.read().bytes.size(), 12U) << "the position did not move";
}

// The seam calls nothing above it but the hooks the console gives it: an
// interrupted read is retried after the pending signals are acted on, and a
// regular file's reads are slow reads until it is closed.
TEST_F(TextFileTest, AnInterruptedReadIsRetriedAfterTheSignalHook) {
  // Static, so that the lambdas below can reach it without a capture.
  static std::string hooks_run;
  SignalHooks hooks;
  hooks.act_on_pending = [] { hooks_run += "act "; };
  sigemptyset(&hooks.waited);
  hooks.slow_reads_begin = [] { hooks_run += "begin "; };
  hooks.slow_reads_end = [] { hooks_run += "end "; };
  set_signal_hooks(hooks);
  const std::string path = make("words", "some words\r\n");
  SystemCalls calls = real_system_calls();
  calls.read = fault::interrupted_read;
  calls.read_at_once = nullptr;  // every read through the one above
  fault::interrupted_reads = 2;
  const ScopedSystemCalls faults(calls);
  TextFile file;
  ASSERT_TRUE(file.open(path));
  EXPECT_EQ(file.size().bytes, 12);
  EXPECT_EQ(read_all(file), "some words\r\n");
  EXPECT_EQ(fault::interrupted_reads, 0);
  EXPECT_EQ(file.close(), 0);
  // Taken out only after close(), whose end hook must still be recorded, and before later tests
  // could run these hooks.
  set_signal_hooks(SignalHooks{});
  // Two begins for the two reads, 12 bytes and then none; both interruptions fall in the first,
  // before any data. The end comes once, not after each read.
  EXPECT_EQ(hooks_run, "begin act act begin end ");
}

// Written out to the device and dropped from the page cache. False where the
// cache cannot drop it (tmpfs keeps its files there).
bool evicted(const std::string& path) {
  struct statfs system {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool dropped = fd >= 0 && ::fstatfs(fd, &system) == 0 && system.f_type != TMPFS_MAGIC &&
                       ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  if (fd >= 0) ::close(fd);
  return dropped;
}

// What the page cache holds of a file, for the reads around it: cachestat
// tells, or mincore on a mapping of the file where the kernel has no
// cachestat; where it does not tell this reader, there are no reads around
// the cache. Reads around the cache give the file's bytes, at aligned
// offsets only.
TEST_F(TextFileTest, TellsWhatThePageCacheHoldsOfTheFileAndReadsAroundIt) {
  constexpr std::size_t kPages = 64;
  const std::string bytes = pattern_bytes(kPages * kDirectAlignment);
  const std::string path = make("cached", bytes);
  constexpr auto kEnd = static_cast<std::int64_t>(kPages * kDirectAlignment);
  const int direct = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (direct < 0 || !evicted(path)) {
    GTEST_SKIP() << "this file system reads no file around the page cache";
  }
  ::close(direct);
  struct Row {
    const char* label;
    int cachestat_errno;  // 0: the kernel's
  };
  for (const Row row : {Row{"cachestat", 0}, Row{"mincore", ENOSYS}, Row{"not told", EPERM}}) {
    SCOPED_TRACE(row.label);
    static int failing = 0;
    failing = row.cachestat_errno;
    SystemCalls calls = real_system_calls();
    if (failing != 0) {
      calls.cached_pages = [](int, off_t, std::size_t) -> std::int64_t {
        errno = failing;
        return -1;
      };
    }
    const ScopedSystemCalls cachestat(calls);
    TextFile file;
    ASSERT_TRUE(file.open(path));
    if (row.cachestat_errno == EPERM) {
      EXPECT_FALSE(file.open_direct());
      continue;
    }
    ASSERT_TRUE(file.open_direct());
    ASSERT_TRUE(evicted(path));
    EXPECT_EQ(file.cached_pages(0, kEnd), 0);
    std::uint8_t* into = allocate_page_buffer(bytes.size());
    ASSERT_NE(into, nullptr);
    const TextFile::Read around = file.read_direct_at({into, bytes.size()}, 0);
    EXPECT_EQ(around.error, 0);
    EXPECT_EQ(std::string(around.bytes.begin(), around.bytes.end()), bytes);
    EXPECT_EQ(file.read_direct_at({into + 1, kDirectAlignment}, 1).error, EINVAL);
    EXPECT_EQ(file.cached_pages(0, kEnd), 0) << "a read around the cache filled it";
    // Half of it through the cache (its readahead may bring in more).
    const TextFile::Read through = file.read_at({into, bytes.size() / 2}, 0);
    EXPECT_EQ(through.bytes.size(), bytes.size() / 2);
    EXPECT_GE(file.cached_pages(0, kEnd), static_cast<std::int64_t>(kPages / 2));
    EXPECT_EQ(file.cached_pages(0, kEnd / 2), static_cast<std::int64_t>(kPages / 2));
    EXPECT_EQ(file.cached_pages(5 * kDirectAlignment, 3 * kDirectAlignment), 3);
    EXPECT_EQ(file.cached_pages(kEnd, kDirectAlignment), 0) << "past the end";
    free_page_buffer(into);
    EXPECT_EQ(file.close(), 0);
  }
}

// Linux's MemAvailable, in bytes: more than nothing, less than all memory.
TEST(MemoryAvailable, IsThereAndLessThanAllMemory) {
  const std::optional<std::int64_t> available = memory_available();
  ASSERT_TRUE(available);
  const auto total = static_cast<std::int64_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
  EXPECT_GT(*available, 0);
  EXPECT_LE(*available, total);
}

}  // namespace
}  // namespace quiblton::system
