#pragma once

// What the tests of failing and changing reads share: faults through the
// system-call seam, the reads around the page cache as the tests play them on
// any file system, and the fixture that puts both in the seam; every fault as
// it meets a read through the cache and around it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "reading/count.hpp"
#include "reading/count_fixture.hpp"
#include "system/page_buffer.hpp"
#include "system/posix/system.hpp"

namespace quiblton::run::testing {

// Reads around the page cache as the test plays them, on any file system: the
// pages the cache holds, a plain descriptor that stands in for the direct one
// (its reads held to O_DIRECT's alignment), and how each page was read.
namespace around {
inline constexpr std::int64_t kPage = system::kDirectAlignment;
inline std::mutex mutex;
inline std::function<bool(std::int64_t page)> in_cache;  // none: no page is there
// A read through the cache brings the next pages into it, as the kernel's
// readahead does: 8 pages after its last.
inline bool read_ahead = false;
inline std::vector<bool> read_ahead_pages;
inline int cachestat_errno = 0;     // ENOSYS, EPERM: cachestat fails so
inline bool open_refused = false;   // the direct descriptor: EINVAL
inline bool reads_refused = false;  // every direct read: EINVAL
inline bool end_refused = false;    // a direct read past the end: EINVAL
inline std::atomic<int> direct_fd{-1};
inline std::atomic<int> misaligned{0};
inline std::vector<char> how;  // per page: 'c' through the cache, 'd' around it, 'b' both

inline void reset() {
  const std::lock_guard lock(mutex);
  in_cache = nullptr;
  read_ahead = false;
  read_ahead_pages.clear();
  cachestat_errno = 0;
  open_refused = reads_refused = end_refused = false;
  direct_fd = -1;
  misaligned = 0;
  how.clear();
}

inline off_t file_size(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_size : 0;
}

inline int open(const char* path, int flags) {
  if ((flags & O_DIRECT) == 0) return system::real_system_calls().open(path, flags);
  if (open_refused) {
    errno = EINVAL;
    return -1;
  }
  const int fd = system::real_system_calls().open(path, flags & ~O_DIRECT);
  direct_fd = fd;
  return fd;
}

// Pages past the end of the file are never in the cache.
inline std::int64_t cached_pages(int fd, off_t offset, std::size_t length) {
  if (cachestat_errno != 0) {
    errno = cachestat_errno;
    return -1;
  }
  const std::int64_t end =
      std::min<std::int64_t>(offset + static_cast<off_t>(length), file_size(fd));
  const std::lock_guard lock(mutex);
  std::int64_t pages = 0;
  for (std::int64_t page = offset / kPage; page * kPage < end; ++page) {
    const auto at = static_cast<std::size_t>(page);
    const bool read_ahead_there = at < read_ahead_pages.size() && read_ahead_pages[at];
    if ((in_cache && in_cache(page)) || read_ahead_there) ++pages;
  }
  return pages;
}

// Whether a read may go on; false with errno set where O_DIRECT refuses it.
inline bool admitted(int fd, const void* buffer, std::size_t size, off_t offset) {
  if (fd != direct_fd) return true;
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  if (offset % kPage != 0 || size % kPage != 0 || address % kPage != 0) ++misaligned;
  if (reads_refused || (end_refused && offset + static_cast<off_t>(size) > file_size(fd)) ||
      offset % kPage != 0 || size % kPage != 0 || address % kPage != 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

inline void record(int fd, off_t offset, ssize_t got) {
  if (got <= 0) return;
  const std::lock_guard lock(mutex);
  const char way = fd == direct_fd ? 'd' : 'c';
  for (std::int64_t page = offset / kPage; page * kPage < offset + got; ++page) {
    const auto at = static_cast<std::size_t>(page);
    if (how.size() <= at) how.resize(at + 1, 0);
    how[at] = how[at] == 0 || how[at] == way ? way : 'b';
  }
  if (read_ahead && way == 'c') {
    const auto after = static_cast<std::size_t>((offset + got + kPage - 1) / kPage);
    if (read_ahead_pages.size() < after + 8) read_ahead_pages.resize(after + 8);
    for (std::size_t page = after; page < after + 8; ++page) read_ahead_pages[page] = true;
  }
}
}  // namespace around

// Faults through the system-call seam: a failing read at one offset, a change
// of the file at the first read, and a count of the reads made. Direct reads
// meet them too.
namespace fault {
inline std::mutex mutex;
inline off_t failing_offset = -1;
inline int errno_value = 0;
inline std::function<void()> change;  // run once, before the first read goes through
inline std::atomic<int> reads{0};
// A read at this offset gives only `short_length` bytes; the read after it,
// where it stopped, fails with `errno_after_short` (0: it goes on).
inline off_t short_offset = -1;
inline std::size_t short_length = 0;
inline int errno_after_short = 0;

inline ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  {
    const std::lock_guard lock(mutex);
    if (change) std::exchange(change, nullptr)();
  }
  ++reads;
  if (offset == failing_offset) {
    errno = errno_value;
    return -1;
  }
  if (offset == short_offset) size = std::min(size, short_length);
  if (short_offset >= 0 && offset == short_offset + static_cast<off_t>(short_length) &&
      errno_after_short != 0) {
    errno = errno_after_short;
    return -1;
  }
  if (!around::admitted(fd, buffer, size, offset)) return -1;
  const ssize_t got = system::real_system_calls().pread(fd, buffer, size, offset);
  around::record(fd, offset, got);
  return got;
}
}  // namespace fault

class ReadingFaultTest : public ReadingCountTest {
 protected:
  ReadingFaultTest() : faults_(with_faults()) {}
  ~ReadingFaultTest() override {
    fault::failing_offset = -1;
    fault::short_offset = -1;
    fault::errno_after_short = 0;
    fault::change = nullptr;
    around::reset();
  }

  static system::SystemCalls with_faults() {
    system::SystemCalls calls = system::real_system_calls();
    calls.pread = fault::pread;
    calls.open = around::open;
    calls.cached_pages = around::cached_pages;
    fault::reads = 0;
    around::reset();
    return calls;
  }

  system::ScopedSystemCalls faults_;
};

inline constexpr std::size_t kRegion = 4096;

// A count of `path` on `threads` in regions of kRegion bytes, every chunk end
// drawn, read as `reading` says.
inline Count count_in_regions(const std::filesystem::path& path, int threads, Reading reading) {
  return count_file(path, threads, kRegion, counting::kernel(counting::chosen_kernel()),
                    kEveryChunkEnd, reading);
}

// Every fault as it meets a read through the cache, and around it: with no
// page in the cache, every region is read around it.
inline constexpr Reading kReadings[] = {Reading::through_cache,
                                        Reading::around_cache_in_small_pages};

inline std::string name(Reading reading) {
  return reading == Reading::through_cache ? "through the cache" : "around the cache";
}

struct ReadingAndThreads {
  Reading reading;
  int threads;
};
inline std::vector<ReadingAndThreads> readings_and_threads() {
  std::vector<ReadingAndThreads> all;
  for (const Reading reading : kReadings) {
    for (const int threads : {1, 2, 3, 7}) all.push_back({reading, threads});
  }
  return all;
}

}  // namespace quiblton::run::testing
