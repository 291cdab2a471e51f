// The count loop against the slot engine: in order on one thread and in
// regions on 1, 2, 3 and 7 threads, with regions small enough that every edge
// of the pieces, chunks and words falls on a region boundary somewhere. Every
// drawn block is a real chunk end, the first the first one, the last the
// totals. Read failures, a byte 26 and files that change while read.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "counting/dispatch.hpp"
#include "counting/engine_cases.hpp"
#include "counting/text_rules.hpp"
#include "reading/count.hpp"
#include "reading/region_reader.hpp"
#include "reference/slot_engine.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"
#include "system/page_buffer.hpp"
#include "system/posix/system.hpp"
#include "system/text_file.hpp"

namespace quiblton::run {
namespace {

using counting::Counters;
using counting::testing::engine_cases;
using counting::testing::hex;
using counting::testing::run_engine;
using test_support::repeat;

// A count of these tests that has read nothing through the system-call seam
// for this long hangs: the program ends with a message that says which count
// and where it stood. A count that still reads is slow, not hung: in regions
// of a byte on a loaded machine each read can wait milliseconds for a thread.
constexpr std::chrono::seconds kCountDeadline{10};

// The reads a count makes through the seam, over whatever calls the test put
// there: what it has read so far is its progress.
namespace reads_seen {
inline system::SystemCalls beneath{};
inline std::atomic<std::uint64_t> reads{0};
inline std::atomic<std::uint64_t> bytes{0};
inline std::atomic<std::int64_t> furthest{0};  // the end of the furthest read

inline ssize_t seen(ssize_t got, std::int64_t offset) {
  ++reads;
  if (got <= 0) return got;
  bytes += static_cast<std::uint64_t>(got);
  const std::int64_t end = offset + got;
  std::int64_t now = furthest.load();
  while (end > now && !furthest.compare_exchange_weak(now, end)) {
  }
  return got;
}

inline ssize_t read(int fd, void* buffer, std::size_t size) {
  const auto at = static_cast<std::int64_t>(bytes.load());
  return seen(beneath.read(fd, buffer, size), at);
}

inline ssize_t read_at_once(int fd, void* buffer, std::size_t size) {
  const auto at = static_cast<std::int64_t>(bytes.load());
  return seen(beneath.read_at_once(fd, buffer, size), at);
}

inline ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  return seen(beneath.pread(fd, buffer, size, offset), offset);
}

inline system::SystemCalls over(const system::SystemCalls& calls) {
  beneath = calls;
  reads = 0;
  bytes = 0;
  furthest = 0;
  system::SystemCalls counted = calls;
  counted.read = read;
  counted.pread = pread;
  if (calls.read_at_once != nullptr) counted.read_at_once = read_at_once;
  return counted;
}

inline std::string where() {
  const auto counted = [](std::uint64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  return counted(reads.load(), "read") + " had given " + counted(bytes.load(), "byte") +
         ", the furthest to byte " + std::to_string(furthest.load());
}
}  // namespace reads_seen

// The main thread's polls of the display, which it makes at least every
// millisecond while it waits for a region: one that still polls waits for a
// region that never comes; one that stopped is held up elsewhere.
class Polls {
 public:
  void note() {
    ++count_;
    last_ = std::chrono::steady_clock::now().time_since_epoch().count();
  }

  // What the polls tell of a count that hangs.
  std::string hang() const {
    using std::chrono::steady_clock;
    const auto since =
        steady_clock::now() - steady_clock::time_point(steady_clock::duration(last_));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    std::string what = "the main thread polled " + std::to_string(count_) + " times";
    if (count_ == 0) return what + ": it never reached its loop (held up as the threads started)";
    what += ", the last " + std::to_string(ms) + " ms ago: ";
    return what + (ms < 1000 ? "it waits for a region that never comes (a cell never published, "
                               "or overwritten by a region a window ahead)"
                             : "it is held up outside its loop (in stop(), waiting for a "
                               "thread that never ends, or in a draw)");
  }

 private:
  std::atomic<long> count_{0};
  std::atomic<std::chrono::steady_clock::rep> last_{0};
};

// The watchdog of one count (`what`): it hangs once it has read nothing
// through the seam for the deadline, and the message says where it stood.
class WatchedCount {
 public:
  WatchedCount(std::string what, const Polls& polls, std::FILE* to = stderr,
               std::chrono::steady_clock::duration deadline = kCountDeadline)
      : seen_(reads_seen::over(system::system_calls())),
        watchdog_(
            deadline, [] { return reads_seen::bytes.load(); },
            [what = std::move(what), &polls, deadline] {
              const auto ms =
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count();
              return what + " read nothing for " + std::to_string(ms) +
                     " ms: " + reads_seen::where() + "; " + polls.hang();
            },
            to) {}

 private:
  system::ScopedSystemCalls seen_;
  test_support::Watchdog watchdog_;  // after seen_: it reads what seen_ counts
};

// Draws every chunk end it is offered, so that the count shows as many
// blocks as it can; or, like a display without a terminal, only the totals;
// or, like a terminal's, a block only when one is due, here from every
// `due_every`th poll to the next. The console's failure report does not
// return: a block drawn after it never reaches the screen.
struct Shown {
  bool live = true;
  int due_every = 1;
};
constexpr Shown kEveryChunkEnd{};
constexpr Shown kTotalsOnly{false, 1};

class Recorder final : public Display {
 public:
  explicit Recorder(Shown shown)
      : live_(shown.live), due_every_(shown.due_every), due_(shown.due_every == 1) {}
  bool live() const override { return live_; }
  bool due() override { return due_; }
  void draw(const Counters& counters) override {
    EXPECT_FALSE(reported_) << "a block drawn after the failure was reported: " << counters;
    drawn.push_back(counters);
  }
  void poll() override {
    polls.note();
    due_ = ++polls_ % due_every_ == 0;
  }
  void failed(const ReadFailure& failure) override {
    static_cast<void>(failure);
    reported_ = true;
  }

  std::vector<Counters> drawn;
  Polls polls;

 private:
  bool live_;
  int due_every_;
  bool due_;
  int polls_ = 0;
  bool reported_ = false;
};

std::string bytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// A count of one file: in order (threads 0) or in regions.
struct Count {
  CountResult result;
  std::vector<Counters> drawn;
};

Count count_file(const std::filesystem::path& path, int threads, std::size_t region_size,
                 const counting::Kernel& kernel = counting::kernel(counting::chosen_kernel()),
                 Shown shown = kEveryChunkEnd, Reading reading = Reading::through_cache) {
  system::TextFile file;
  EXPECT_TRUE(file.open(path.string()));
  const auto size = static_cast<std::uint64_t>(file.size().bytes);
  Recorder display(shown);
  const WatchedCount watched(
      "the count of " + bytes(size) + " " +
          (threads == 0 ? std::string("in order")
                        : "in regions of " + bytes(region_size) + " on " + std::to_string(threads) +
                              (threads == 1 ? " thread" : " threads")) +
          ", kernel " + kernel.name,
      display.polls);
  Count count;
  if (threads == 0) {
    const auto engine = counting::make_engine(kernel);
    count.result = count_in_order(file, *engine, display);
  } else {
    count.result = count_in_parallel(file, threads, region_size, kernel, display, reading);
  }
  count.drawn = display.drawn;
  return count;
}

// The totals and the blocks are the slot engine's: every block one of its
// chunk ends, in order, the first its first and the last its totals.
void expect_slot_engine_counts(std::string_view text, const Count& count) {
  const auto slots = counting::make_slot_engine();
  const counting::testing::EngineRun reference = run_engine(*slots, text, 1);
  ASSERT_FALSE(count.result.failure) << "errno " << count.result.failure->system_code;
  EXPECT_EQ(count.result.totals, reference.totals);
  ASSERT_FALSE(count.drawn.empty());
  EXPECT_EQ(count.drawn.front(), reference.chunk_ends.front()) << "the first block";
  EXPECT_EQ(count.drawn.back(), reference.totals) << "the last block";
  // The totals are drawn once, at the end.
  EXPECT_EQ(std::count(count.drawn.begin(), count.drawn.end(), reference.totals), 1);
  auto at = reference.chunk_ends.begin();
  for (const Counters& drawn : count.drawn) {
    at = std::find(at, reference.chunk_ends.end(), drawn);
    ASSERT_NE(at, reference.chunk_ends.end())
        << "a block at no chunk end, or out of order: " << drawn;
    ++at;
  }
}

// In order, with the display always due, the rest of a read after the first
// block is drawn at its last chunk end: a block between the first and the
// last whenever the text has a later chunk end that is not the totals and
// no 26 ends it inside that read.
void expect_in_order_counts(std::string_view text, const Count& count) {
  expect_slot_engine_counts(text, count);
  const auto slots = counting::make_slot_engine();
  const counting::testing::EngineRun reference = run_engine(*slots, text, 1);
  const bool later_chunk_end =
      std::any_of(reference.chunk_ends.begin(), reference.chunk_ends.end(), [&](const Counters& c) {
        return c != reference.chunk_ends.front() && c != reference.totals;
      });
  if (later_chunk_end && !reference.ended_by_mark) {
    EXPECT_GE(count.drawn.size(), 3U) << "no block between the first and the last";
  }
}

// Without a terminal the totals alone are drawn, once, at the end: the slot
// engine's, with the end of the text where its first 26 is.
void expect_totals_only(std::string_view text, const Count& count) {
  const auto slots = counting::make_slot_engine();
  const counting::testing::EngineRun reference = run_engine(*slots, text, 1);
  ASSERT_FALSE(count.result.failure) << "errno " << count.result.failure->system_code;
  EXPECT_EQ(count.result.totals, reference.totals);
  EXPECT_EQ(count.drawn, std::vector<Counters>{reference.totals});
}

void expect_counts(std::string_view text, int threads, const Count& count) {
  if (threads == 0) {
    expect_in_order_counts(text, count);
  } else {
    expect_slot_engine_counts(text, count);
  }
}

constexpr int kThreads[] = {0, 1, 2, 3, 7};
constexpr std::size_t kTableRegions[] = {1, 2, 7, 253, 254, 4096};
constexpr std::size_t kGeneratedRegions[] = {999, 4096, 65537};

// The sizes of region a count of `threads` is made in: in order (0 threads)
// there are no regions, and one count is all there is to make.
std::span<const std::size_t> regions_for(int threads, std::span<const std::size_t> regions) {
  return threads == 0 ? regions.first(1) : regions;
}

std::string in_regions(int threads, std::size_t region) {
  return threads == 0 ? std::string("in order")
                      : std::to_string(threads) + " threads, regions of " + std::to_string(region);
}

// On a terminal, in regions shorter than a piece, nearly every region is
// handed from one thread to another once the first block is drawn: it keeps
// its bytes for the next block, and its thread waits for the one spare
// buffer, milliseconds apiece on a loaded machine, and on one thread every
// read waits for the main thread. So there the count runs on 2, 3 and 7
// threads, and in regions of 1 and 2 bytes only over texts of a few hundred
// characters, which meet every region boundary with words, CRs, 26s and the
// pieces and chunks of CRs; the longer texts' cuts of 253 characters meet
// boundaries in regions of 7, 253 and 254 bytes.
bool handed_off_too_often(int threads, std::size_t region,
                          const counting::testing::EngineCase& row) {
  constexpr std::size_t kShortRegion = 2;
  constexpr std::int64_t kLongestTextInShortRegions = 320;
  if (threads == 0 || region >= std::size_t{counting::kPieceLength}) return false;
  return threads == 1 ||
         (region <= kShortRegion && row.expected.COUNT2 > kLongestTextInShortRegions);
}

class CountTest : public ::testing::Test {
 protected:
  std::filesystem::path write(std::string_view text) const { return dir_.write("text", text); }

  test_support::TempDir dir_;
};

// With every kernel that runs here, natively or emulated: a test each, so
// that each has its own time under an emulator.
class CountWithEveryKernel
    : public CountTest,
      public ::testing::WithParamInterface<counting::testing::KernelUnderTest> {};

TEST_P(CountWithEveryKernel, TheTableOfCasesInRegionsOfEverySize) {
  const counting::testing::KernelUnderTest& k = GetParam();
  if (!k.runs) GTEST_SKIP() << k.label << " runs neither natively nor emulated here";
  for (const auto& row : engine_cases()) {
    const std::filesystem::path path = write(row.text);
    for (const int threads : kThreads) {
      for (const std::size_t region : regions_for(threads, kTableRegions)) {
        SCOPED_TRACE(row.name + ", " + in_regions(threads, region) + ": " + hex(row.text));
        if (!handed_off_too_often(threads, region, row)) {
          const Count count = count_file(path, threads, region, *k.kernel);
          expect_counts(row.text, threads, count);
          EXPECT_EQ(count.result.totals, row.expected);
        }
        if (threads <= 1 || threads == 3) {
          const Count plain = count_file(path, threads, region, *k.kernel, kTotalsOnly);
          expect_totals_only(row.text, plain);
          EXPECT_EQ(plain.result.totals, row.expected);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Built, CountWithEveryKernel,
                         ::testing::ValuesIn(counting::testing::kernels_under_test()),
                         counting::testing::kernel_label);

// Generated texts, some with a byte 26 far in.
std::string generated_text(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string text = counting::testing::generated_text(random, 20000, 80000);
  if (seed % 4 == 0) text[text.size() - 1 - random() % 10000] = '\x1a';
  return text;
}

// A test per seed, so that each has its own time under an emulator.
class CountGeneratedTexts : public CountTest,
                            public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(CountGeneratedTexts, InRegions) {
  const std::uint32_t seed = GetParam();
  const std::string text = generated_text(seed);
  const std::filesystem::path path = write(text);
  for (const int threads : kThreads) {
    for (const std::size_t region : regions_for(threads, kGeneratedRegions)) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + in_regions(threads, region));
      expect_counts(text, threads, count_file(path, threads, region));
      const counting::Kernel& kernel = counting::kernel(counting::chosen_kernel());
      expect_totals_only(text, count_file(path, threads, region, kernel, kTotalsOnly));
      // Blocks only now and then: a region whose chunk end is not drawn
      // still counts the pieces for the next one that is.
      expect_slot_engine_counts(text, count_file(path, threads, region, kernel, Shown{true, 3}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CountGeneratedTexts, ::testing::Range<std::uint32_t>(1, 13));

// A ninth piece ending on the text's last byte is a chunk end there and the
// totals at once: drawn once, at the end, however the regions fall.
TEST_F(CountTest, AChunkEndOnTheLastByteDrawsTheTotalsOnce) {
  const std::string text = repeat("ab\r", 9);
  const std::filesystem::path path = write(text);
  for (const int threads : kThreads) {
    for (const std::size_t region :
         {std::size_t{1}, std::size_t{3}, std::size_t{9}, std::size_t{27}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, regions of " + std::to_string(region));
      expect_counts(text, threads, count_file(path, threads, region));
    }
  }
}

// In order in reads of a few hundred bytes, as from a pipe. With a block
// due only at every third read, each block drawn is a chunk end and a read
// whose block is not drawn still counts its pieces for the next that is;
// without a terminal the totals alone are drawn.
TEST_F(CountTest, ShortReadsInOrderDrawTheBlockOfEachReadThatIsDue) {
  system::SystemCalls calls = system::real_system_calls();
  calls.read = [](int fd, void* buffer, std::size_t size) {
    return system::real_system_calls().read(fd, buffer, std::min<std::size_t>(size, 777));
  };
  calls.read_at_once = nullptr;
  const system::ScopedSystemCalls short_reads(calls);
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const std::string text = generated_text(seed);
    const std::filesystem::path path = write(text);
    const auto slots = counting::make_slot_engine();
    const std::size_t chunk_ends = run_engine(*slots, text, 1).chunk_ends.size();
    for (const counting::testing::KernelUnderTest& k : counting::testing::kernels_under_test()) {
      if (!k.runs) continue;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + k.label);
      const Count sometimes = count_file(path, 0, 0, *k.kernel, Shown{true, 3});
      expect_slot_engine_counts(text, sometimes);
      if (chunk_ends >= 30) {
        EXPECT_GE(sometimes.drawn.size(), 3U) << "no block between the first and the last";
      }
      expect_totals_only(text, count_file(path, 0, 0, *k.kernel, kTotalsOnly));
    }
  }
}

std::vector<std::string> tasks_of_this_process() {
  std::vector<std::string> tasks;
  DIR* listing = ::opendir("/proc/self/task");
  while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
    if (entry->d_name[0] != '.') tasks.emplace_back(entry->d_name);
  }
  if (listing != nullptr) ::closedir(listing);
  return tasks;
}

// The threads of this process but `own`. A joined thread can stay listed for
// a moment after join() returns: the kernel wakes the joiner before it
// removes the thread (under qemu-user often long enough to see). So wait,
// with a deadline, for the others to go; a thread that was left running
// never does.
std::vector<std::string> threads_left_besides(const std::vector<std::string>& own) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<std::string> others = tasks_of_this_process();
    std::erase_if(others, [&](const std::string& task) {
      return std::find(own.begin(), own.end(), task) != own.end();
    });
    if (others.empty() || std::chrono::steady_clock::now() > deadline) return others;
    std::this_thread::yield();
  }
}

// Whatever ends the count, the threads are gone when it returns. A runtime
// may start a thread of its own with the first thread (ThreadSanitizer
// does): one is started and joined first, and the threads then listed but
// that one are the process's own.
TEST_F(CountTest, NoThreadIsLeftAfterACount) {
  std::string first;
  std::thread([&] { first = std::to_string(::gettid()); }).join();
  std::vector<std::string> own = tasks_of_this_process();
  std::erase(own, first);
  const std::string text = repeat("one two three\r\n", 20000);
  for (const std::string& file : {text, text + "\x1a" + text, std::string("ab")}) {
    count_file(write(file), 7, 4096);
    EXPECT_EQ(threads_left_besides(own), std::vector<std::string>{}) << "threads left running";
  }
}

// On a terminal the threads summarise the pieces too, which a later block
// needs: regions read only as the main thread takes those before them (each
// read waits for as many polls as its region's number, with a deadline) are
// kept for a block once the first is drawn, and one is drawn between the
// first and the totals.
TEST_F(CountTest, ThreadsKeepWhatTheBlocksAfterTheFirstNeed) {
  static std::atomic<int> polls{0};
  class Polled final : public Display {
   public:
    bool live() const override { return true; }
    bool due() override { return true; }
    void draw(const Counters& counters) override { drawn.push_back(counters); }
    void poll() override { ++polls; }
    std::vector<Counters> drawn;
  };
  // 36 regions. A read past them waits for nothing: the main thread, done
  // with the last region, polls no more while it waits for the threads.
  static constexpr off_t kSize = 144000;
  system::SystemCalls calls = system::real_system_calls();
  calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (offset < kSize && polls.load() < offset / 4096 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return system::real_system_calls().pread(fd, buffer, size, offset);
  };
  const system::ScopedSystemCalls paced(calls);
  const std::string text = repeat("alpha beta\r\n", kSize / 12);
  const std::filesystem::path path = write(text);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    polls = 0;
    system::TextFile file;
    ASSERT_TRUE(file.open(path.string()));
    file.size();
    Polled display;
    const CountResult result = count_in_parallel(
        file, threads, 4096, counting::kernel(counting::chosen_kernel()), display);
    expect_slot_engine_counts(text, Count{result, display.drawn});
    EXPECT_GE(display.drawn.size(), 3U) << "no block between the first and the totals";
  }
}

// Reads around the page cache as the test plays them, on any file system: the
// pages the cache holds, a plain descriptor that stands in for the direct one
// (its reads held to O_DIRECT's alignment), and how each page was read.
namespace around {
constexpr std::int64_t kPage = system::kDirectAlignment;
std::mutex mutex;
std::function<bool(std::int64_t page)> in_cache;  // none: no page is there
// A read through the cache brings the next pages into it, as the kernel's
// readahead does: 8 pages after its last.
bool read_ahead = false;
std::vector<bool> read_ahead_pages;
int cachestat_errno = 0;     // ENOSYS, EPERM: cachestat fails so
bool open_refused = false;   // the direct descriptor: EINVAL
bool reads_refused = false;  // every direct read: EINVAL
bool end_refused = false;    // a direct read past the end: EINVAL
std::atomic<int> direct_fd{-1};
std::atomic<int> misaligned{0};
std::vector<char> how;  // per page: 'c' through the cache, 'd' around it, 'b' both

void reset() {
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

off_t file_size(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_size : 0;
}

int open(const char* path, int flags) {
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
std::int64_t cached_pages(int fd, off_t offset, std::size_t length) {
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
bool admitted(int fd, const void* buffer, std::size_t size, off_t offset) {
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

void record(int fd, off_t offset, ssize_t got) {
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
std::mutex mutex;
off_t failing_offset = -1;
int errno_value = 0;
std::function<void()> change;  // run once, before the first read goes through
std::atomic<int> reads{0};
// A read at this offset gives only `short_length` bytes; the read after it,
// where it stopped, fails with `errno_after_short` (0: it goes on).
off_t short_offset = -1;
std::size_t short_length = 0;
int errno_after_short = 0;

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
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

class FaultTest : public CountTest {
 protected:
  FaultTest() : faults_(with_faults()) {}
  ~FaultTest() override {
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

constexpr std::size_t kRegion = 4096;

// Every fault as it meets a read through the cache, and around it: with no
// page in the cache, every region is read around it.
constexpr Reading kReadings[] = {Reading::through_cache, Reading::around_cache_in_small_pages};

std::string name(Reading reading) {
  return reading == Reading::through_cache ? "through the cache" : "around the cache";
}

struct ReadingAndThreads {
  Reading reading;
  int threads;
};
std::vector<ReadingAndThreads> readings_and_threads() {
  std::vector<ReadingAndThreads> all;
  for (const Reading reading : kReadings) {
    for (const int threads : {1, 2, 3, 7}) all.push_back({reading, threads});
  }
  return all;
}

// Before a failure at `failed_at`, the blocks drawn are chunk ends before it,
// in order, and the first is the first chunk end when one lies before it.
void expect_blocks_before(std::string_view text, std::size_t failed_at, const Count& count) {
  const auto slots = counting::make_slot_engine();
  const counting::testing::EngineRun reference = run_engine(*slots, text, 1);
  std::vector<Counters> before;
  for (const Counters& c : reference.chunk_ends) {
    if (static_cast<std::size_t>(c.COUNT2) < failed_at) before.push_back(c);
  }
  if (before.empty()) {
    EXPECT_TRUE(count.drawn.empty()) << "a block before any chunk end: " << count.drawn.front();
    return;
  }
  ASSERT_FALSE(count.drawn.empty()) << "no block before the failure";
  EXPECT_EQ(count.drawn.front(), before.front()) << "the first block";
  auto at = before.begin();
  for (const Counters& drawn : count.drawn) {
    at = std::find(at, before.end(), drawn);
    ASSERT_NE(at, before.end()) << "a block at no chunk end before the failure: " << drawn;
    ++at;
  }
}

// A failed read counts where a reading in file order meets it: in region k it
// is reported, at the first read's location for region 0 and the later
// reads' otherwise, unless a byte 26 before it ended the text; then the count
// is that of the text and the failure is not reported.
TEST_F(FaultTest, AFailedReadIsReportedOnlyWhereTheTextHasNotEnded) {
  const std::string words = repeat("alpha beta\r\n", 4000);  // 48000 bytes, 12 regions
  auto with_mark = [&](std::size_t at) {
    std::string text = words;
    text[at] = '\x1a';
    return text;
  };
  struct Row {
    const char* label;
    std::string text;
    std::int64_t failing_region;
    int errno_value;
    bool reported;
  };
  const Row rows[] = {
      {"region 0", words, 0, EIO, true},
      {"region 5", words, 5, EIO, true},
      {"region 5, ENXIO", words, 5, ENXIO, true},
      {"the last region", words, 11, EIO, true},
      {"a 26 first, region 2", with_mark(0), 2, EIO, true},
      {"a 26 in region 3, region 5", with_mark(3 * kRegion + 100), 5, EIO, false},
      {"a 26 in region 5 itself", with_mark(5 * kRegion + 100), 5, EIO, true},
      {"a 26 last in region 4, region 5", with_mark(5 * kRegion - 1), 5, EIO, false},
      {"the read after a whole last region", repeat("w ", 6 * kRegion), 3, EIO, true},
      {"at the end of whole regions", repeat("w ", 6 * kRegion), 12, EIO, true},
      {"past the end", words, 12, EIO, false},
  };
  for (const Row& row : rows) {
    const std::filesystem::path path = write(row.text);
    for (const auto [reading, threads] : readings_and_threads()) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads, " +
                   name(reading));
      fault::failing_offset = static_cast<off_t>(row.failing_region * std::int64_t{kRegion});
      fault::errno_value = row.errno_value;
      const Count count =
          count_file(path, threads, kRegion, counting::kernel(counting::chosen_kernel()),
                     kEveryChunkEnd, reading);
      if (!row.reported) {
        expect_slot_engine_counts(row.text, count);
        continue;
      }
      ASSERT_TRUE(count.result.failure);
      EXPECT_EQ(count.result.failure->system_code, row.errno_value);
      const system::Location where = count.result.failure->where;
      const system::Location expected =
          row.failing_region == 0 ? system::kFirstRead : system::kEndOfTextTest;
      EXPECT_EQ(where.segment, expected.segment);
      EXPECT_EQ(where.offset, expected.offset);
      expect_blocks_before(row.text, static_cast<std::size_t>(fault::failing_offset), count);
    }
  }
}

// A failure in region 1 is met by a reading in order at its second read,
// after the block of region 0: that block is drawn, then the failure
// reported.
TEST_F(FaultTest, AFailureInRegion1DrawsTheBlockOfRegion0) {
  const std::string text = repeat("alpha beta\r\n", 4000);
  const std::filesystem::path path = write(text);
  for (const auto [reading, threads] : readings_and_threads()) {
    SCOPED_TRACE(std::to_string(threads) + " threads, " + name(reading));
    fault::failing_offset = static_cast<off_t>(kRegion);
    fault::errno_value = EIO;
    const Count count =
        count_file(path, threads, kRegion, counting::kernel(counting::chosen_kernel()),
                   kEveryChunkEnd, reading);
    ASSERT_TRUE(count.result.failure);
    EXPECT_EQ(count.result.failure->where.offset, system::kEndOfTextTest.offset);
    const auto slots = counting::make_slot_engine();
    ASSERT_FALSE(count.drawn.empty());
    EXPECT_EQ(count.drawn.front(), run_engine(*slots, text, 1).chunk_ends.front());
    expect_blocks_before(text, kRegion, count);
  }
}

// Only a read of no bytes is the end of the file. A short read is read on
// from where it stopped: more bytes there are counted, and a failure there
// is reported as a later read's, even in the first region, unless a 26 in
// the bytes before it ended the text.
TEST_F(FaultTest, AShortReadIsReadOnFromWhereItStopped) {
  const std::string words = repeat("alpha beta\r\n", 4000);  // 48000 bytes, 12 regions
  std::string marked = words;
  marked[3 * kRegion + 50] = '\x1a';
  struct Row {
    const char* label;
    const std::string& text;
    std::int64_t region;
    std::size_t short_length;
    int errno_after;
    bool reported;
  };
  const Row rows[] = {
      {"region 0, then more", words, 0, 100, 0, false},
      {"region 0, then EIO", words, 0, 100, EIO, true},
      {"region 0, one byte, then EIO", words, 0, 1, EIO, true},
      {"region 5, then more", words, 5, 1000, 0, false},
      {"region 5, then EIO", words, 5, 1000, EIO, true},
      {"region 5, then ENXIO", words, 5, 4095, ENXIO, true},
      {"the last region, then more", words, 11, 10, 0, false},
      {"the last region, then EIO", words, 11, 10, EIO, true},
      {"a 26 before the stop, then EIO", marked, 3, 100, EIO, false},
      {"a 26 after the stop, then EIO", marked, 3, 40, EIO, true},
  };
  for (const Row& row : rows) {
    const std::filesystem::path path = write(row.text);
    for (const auto [reading, threads] : readings_and_threads()) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads, " +
                   name(reading));
      fault::short_offset = static_cast<off_t>(row.region * std::int64_t{kRegion});
      fault::short_length = row.short_length;
      fault::errno_after_short = row.errno_after;
      const Count count =
          count_file(path, threads, kRegion, counting::kernel(counting::chosen_kernel()),
                     kEveryChunkEnd, reading);
      if (!row.reported) {
        expect_slot_engine_counts(row.text, count);
        continue;
      }
      ASSERT_TRUE(count.result.failure) << "a failure taken for the end of the file";
      EXPECT_EQ(count.result.failure->system_code, row.errno_after);
      EXPECT_EQ(count.result.failure->where.offset, system::kEndOfTextTest.offset);
      expect_blocks_before(row.text,
                           static_cast<std::size_t>(fault::short_offset) + row.short_length, count);
    }
  }
}

// The threads stop reading after the end of the text: at once when the
// region with the 26 is read in its turn, and however late that is, within
// the window of regions read ahead.
TEST_F(FaultTest, ReadingStopsAfterTheFirstByte26) {
  constexpr auto kWindow = static_cast<int>(RegionReader::kWindowRegions);
  std::string text = repeat("alpha beta\r\n", 2 * kWindow * kRegion / 12);  // 2 windows
  text[2 * kRegion + 7] = '\x1a';
  const std::filesystem::path path = write(text);
  for (const Reading reading : kReadings) {
    for (const int threads : {1, 3, 7}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + name(reading));
      fault::reads = 0;
      expect_slot_engine_counts(
          text, count_file(path, threads, kRegion, counting::kernel(counting::chosen_kernel()),
                           kEveryChunkEnd, reading));
      EXPECT_LE(fault::reads.load(), 3 + kWindow);
      // One thread reads in order: it stops right after the region of the 26.
      if (threads == 1) {
        EXPECT_EQ(fault::reads.load(), 3);
      }
    }
  }
}

// The window holds kWindowRegions regions: while the main thread is held up
// before it takes the first, the threads read that many and wait, since the
// next would go into the first one's cell. Three threads, regions of 1 byte,
// 2,400 bytes; the display's first poll holds the main thread until the
// window is read and then 500 ms more, time enough for a thread to read past
// it. The count then goes on to the end.
TEST_F(FaultTest, TheThreadsReadNoFurtherThanTheWindowAheadOfTheMainThread) {
  static constexpr auto kWindow = static_cast<int>(RegionReader::kWindowRegions);
  const std::string text = repeat("alpha beta\r\n", 200);
  ASSERT_EQ(text.size(), 2400U);
  const std::filesystem::path path = write(text);
  class HoldingDisplay final : public Display {
   public:
    // No block before the end, so that no region keeps its bytes: the threads
    // need no buffer back from the main thread to read on.
    bool live() const override { return false; }
    bool due() override { return false; }
    void draw(const Counters& counters) override { drawn.push_back(counters); }
    void poll() override {
      polls.note();
      if (held_) return;
      held_ = true;
      const auto deadline = std::chrono::steady_clock::now() + kCountDeadline / 2;
      while (fault::reads < kWindow && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      ASSERT_EQ(fault::reads.load(), kWindow) << "reads before the first region was taken";
      // The fixture itself: the main thread stalls, as a busy machine may stall it.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ASSERT_EQ(fault::reads.load(), kWindow)
          << "a thread read a region into the cell of one not taken yet";
    }
    std::vector<Counters> drawn;
    Polls polls;

   private:
    bool held_ = false;
  };
  system::TextFile file;
  ASSERT_TRUE(file.open(path.string()));
  file.size();
  HoldingDisplay display;
  const WatchedCount watched("the count of 2,400 regions of 1 byte on 3 threads", display.polls);
  const CountResult result =
      count_in_parallel(file, 3, 1, counting::kernel(counting::chosen_kernel()), display);
  ASSERT_FALSE(result.failure);
  const auto slots = counting::make_slot_engine();
  EXPECT_EQ(result.totals, run_engine(*slots, text, 1).totals);
  EXPECT_EQ(display.drawn, std::vector<Counters>{result.totals});
}

// Threads that wait for room in the window when the text ends are stopped.
// Regions of 1 byte, a 26 in region 5, whose read is held until the threads
// have read the window ahead of it and wait; the display then lets it go and
// holds the main thread until the thread that read it has ended (so that the
// region is there at the next look and nothing wakes the waiting threads
// meanwhile): only stop() does.
TEST_F(CountTest, ThreadsWaitingForRoomInTheWindowAreStoppedWhenTheTextEnds) {
  static constexpr auto kWindow = static_cast<int>(RegionReader::kWindowRegions);
  static constexpr off_t kMarkAt = 5;
  std::string text = repeat("alpha beta\r\n", 200);
  text[kMarkAt] = '\x1a';
  const std::filesystem::path path = write(text);
  // Every read but region 5's, and those of the window after it.
  static constexpr int kReadsAhead = kMarkAt + kWindow - 1;
  static std::atomic<int> reads{0};
  static std::atomic<bool> let_go{false};
  static std::atomic<pid_t> mark_reader{0};
  reads = 0;
  let_go = false;
  mark_reader = 0;
  system::SystemCalls calls = system::real_system_calls();
  calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
    if (offset == kMarkAt) {
      mark_reader = ::gettid();
      const auto deadline = std::chrono::steady_clock::now() + kCountDeadline / 2;
      while (!let_go && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    } else {
      ++reads;
    }
    return system::real_system_calls().pread(fd, buffer, size, offset);
  };
  const system::ScopedSystemCalls holding(calls);
  class LettingGoDisplay final : public Display {
   public:
    bool live() const override { return false; }
    bool due() override { return false; }
    void draw(const Counters& counters) override { drawn.push_back(counters); }
    void poll() override {
      polls.note();
      if (let_go || reads < kReadsAhead) return;
      const auto deadline = std::chrono::steady_clock::now() + kCountDeadline / 2;
      let_go = true;
      const std::string reader = std::to_string(mark_reader.load());
      while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> tasks = tasks_of_this_process();
        if (std::find(tasks.begin(), tasks.end(), reader) == tasks.end()) return;
        std::this_thread::yield();
      }
      ADD_FAILURE() << "the thread that read the 26 did not end";
    }
    std::vector<Counters> drawn;
    Polls polls;
  };
  system::TextFile file;
  ASSERT_TRUE(file.open(path.string()));
  file.size();
  LettingGoDisplay display;
  const WatchedCount watched("the count of 1-byte regions with a 26 in region 5", display.polls);
  const CountResult result =
      count_in_parallel(file, 3, 1, counting::kernel(counting::chosen_kernel()), display);
  ASSERT_FALSE(result.failure);
  EXPECT_TRUE(let_go) << "the threads did not read the window ahead of region 5";
  const auto slots = counting::make_slot_engine();
  EXPECT_EQ(result.totals, run_engine(*slots, text, 1).totals);
  EXPECT_EQ(display.drawn, std::vector<Counters>{result.totals});
}

// The file is cut short or grows before the first read goes through: the
// count is that of the text as read, in order; the size stays what it was.
TEST_F(FaultTest, AFileCutShortOrGrownIsCountedAsRead) {
  const std::string text = repeat("alpha beta\r\n", 4000);  // 48000 bytes
  const std::string more = repeat("gamma\r\n", 3000);
  struct Row {
    const char* label;
    std::size_t cut;  // the new length, or 0 to grow by `more`
    std::string read;
  };
  const Row rows[] = {
      {"cut inside a region", 20000, text.substr(0, 20000)},
      {"cut at a region boundary", 5 * kRegion, text.substr(0, 5 * kRegion)},
      {"cut to one byte", 1, text.substr(0, 1)},
      {"grown", 0, text + more},
  };
  for (const Row& row : rows) {
    const std::filesystem::path path = write(text);
    for (const auto [reading, threads] : readings_and_threads()) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads, " +
                   name(reading));
      write(text);
      fault::change = [&] {
        if (row.cut > 0) {
          std::filesystem::resize_file(path, row.cut);
        } else {
          const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
          ::close(fd);
        }
      };
      expect_slot_engine_counts(
          row.read, count_file(path, threads, kRegion, counting::kernel(counting::chosen_kernel()),
                               kEveryChunkEnd, reading));
    }
  }
}

// Cut short while the threads read, at a moment left to the threads: the
// count is that of the text up to where it was read, never less than what
// was left.
TEST_F(FaultTest, AFileCutShortWhileTheThreadsReadIsCountedUpToWhereItWasRead) {
  const std::string text = repeat("alpha beta\r\n", 20000);  // 240000 bytes
  constexpr std::size_t kLeft = 100000;
  const std::filesystem::path path = write(text);
  for (int round = 0; round < 40; ++round) {
    const Reading reading = kReadings[round % 2];
    SCOPED_TRACE(name(reading));
    write(text);
    // The change waits for the twentieth read, which any thread may make.
    std::atomic<int> calls{0};
    system::SystemCalls calls_with_cut = system::system_calls();
    static std::atomic<int>* counter = nullptr;
    static const std::filesystem::path* cut_path = nullptr;
    counter = &calls;
    cut_path = &path;
    calls_with_cut.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
      if (++*counter == 20) std::filesystem::resize_file(*cut_path, kLeft);
      return system::real_system_calls().pread(fd, buffer, size, offset);
    };
    const system::ScopedSystemCalls cut(calls_with_cut);
    const Count count = count_file(path, 7, kRegion, counting::kernel(counting::chosen_kernel()),
                                   kEveryChunkEnd, reading);
    ASSERT_FALSE(count.result.failure);
    const auto read = static_cast<std::size_t>(count.result.totals.COUNT2);
    ASSERT_GE(read, kLeft);
    ASSERT_LE(read, text.size());
    expect_slot_engine_counts(text.substr(0, read), count);
  }
}

// A file read around the page cache: a region the cache held whole when the
// count began is read from it, every other one around it, a part in the cache
// included, and the tail as the file system gives it; what the readahead of
// the reads through the cache brings in is read around it too, or it would
// bring in the next regions, and so on to the end. The count is that of the
// text either way.
TEST_F(FaultTest, AroundTheCacheWhatItHoldsWholeIsReadFromIt) {
  constexpr std::size_t kBig = 4 * around::kPage;  // a region of 4 pages
  const std::string text = repeat("alpha beta\r\n", 24 * kBig / 12) + "tail";
  const auto pages = static_cast<std::int64_t>((text.size() + around::kPage - 1) / around::kPage);
  struct Row {
    const char* label;
    std::function<bool(std::int64_t page)> in_cache;
  };
  const Row rows[] = {
      {"nothing in the cache", nullptr},
      {"everything", [](std::int64_t) { return true; }},
      {"every other region", [](std::int64_t page) { return page / 4 % 2 == 0; }},
      {"the first page of every region", [](std::int64_t page) { return page % 4 == 0; }},
      {"all but one page of every region", [](std::int64_t page) { return page % 4 != 3; }},
      {"the last regions", [](std::int64_t page) { return page >= 80; }},
  };
  const std::filesystem::path path = write(text);
  // With huge pages too, where this machine gives them.
  std::vector<Reading> readings{Reading::around_cache_in_small_pages};
  if (std::uint8_t* huge = system::allocate_huge_page_buffer(system::kHugePageSize)) {
    system::free_page_buffer(huge);
    readings.push_back(Reading::around_cache);
  }
  struct Way {
    Reading reading;
    bool read_ahead;
  };
  std::vector<Way> ways{{Reading::around_cache_in_small_pages, false},
                        {Reading::around_cache_in_small_pages, true}};
  for (const Reading reading : readings) {
    if (reading == Reading::around_cache) ways.push_back({reading, true});
  }
  for (const Row& row : rows) {
    for (const auto [reading, read_ahead] : ways) {
      for (const int threads : {1, 3, 7}) {
        SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads" +
                     (reading == Reading::around_cache ? ", huge pages" : "") +
                     (read_ahead ? ", with readahead" : ""));
        around::reset();
        around::in_cache = row.in_cache;
        around::read_ahead = read_ahead;
        expect_slot_engine_counts(
            text, count_file(path, threads, kBig, counting::kernel(counting::chosen_kernel()),
                             kEveryChunkEnd, reading));
        EXPECT_EQ(around::misaligned.load(), 0) << "a direct read O_DIRECT refuses";
        ASSERT_EQ(static_cast<std::int64_t>(around::how.size()), pages);
        for (std::int64_t page = 0; page < pages; ++page) {
          const std::int64_t first = page / 4 * 4;
          bool whole = true;
          for (std::int64_t k = first; k < first + 4; ++k) {
            whole = whole && k < pages && row.in_cache && row.in_cache(k);
          }
          EXPECT_EQ(around::how[static_cast<std::size_t>(page)], whole ? 'c' : 'd')
              << "page " << page;
        }
      }
    }
  }
}

// Where the file system refuses reads around the cache, or the kernel does
// not tell what the cache holds, the count goes on through the cache, with
// the same counts.
TEST_F(FaultTest, AroundTheCacheRefusedTheCountGoesOnThroughIt) {
  constexpr std::size_t kBig = 4 * around::kPage;
  const std::string text = repeat("alpha beta\r\n", 12 * kBig / 12) + "tail";
  const std::size_t last_page = text.size() / around::kPage;
  enum class Refusal { open, reads, end, no_cachestat, not_told };
  struct Row {
    const char* label;
    Refusal refusal;
  };
  const Row rows[] = {
      {"the direct descriptor refused", Refusal::open},
      {"every direct read refused", Refusal::reads},
      {"a direct read past the end refused", Refusal::end},
      {"no cachestat: mincore on a mapping", Refusal::no_cachestat},
      {"cachestat not telling this reader", Refusal::not_told},
  };
  const std::filesystem::path path = write(text);
  for (const Row& row : rows) {
    for (const int threads : {1, 3, 7}) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads");
      around::reset();
      around::open_refused = row.refusal == Refusal::open;
      around::reads_refused = row.refusal == Refusal::reads;
      around::end_refused = row.refusal == Refusal::end;
      around::cachestat_errno = row.refusal == Refusal::no_cachestat ? ENOSYS
                                : row.refusal == Refusal::not_told   ? EPERM
                                                                     : 0;
      expect_slot_engine_counts(
          text, count_file(path, threads, kBig, counting::kernel(counting::chosen_kernel()),
                           kEveryChunkEnd, Reading::around_cache_in_small_pages));
      const std::string how(around::how.begin(), around::how.end());
      switch (row.refusal) {
        case Refusal::open:
        case Refusal::reads:
        case Refusal::not_told:
          EXPECT_EQ(how.find_first_not_of('c'), std::string::npos) << how;
          break;
        case Refusal::end:
          // The tail through the cache; before it, around the cache until
          // the refusal.
          ASSERT_EQ(how.size(), last_page + 1);
          EXPECT_EQ(how.back(), 'c') << how;
          if (threads == 1) {
            EXPECT_EQ(how.substr(0, how.size() - 1).find_first_not_of('d'), std::string::npos)
                << how;
          }
          break;
        case Refusal::no_cachestat:
          // Whatever this machine's cache holds of the file: exact.
          break;
      }
    }
  }
}

// The rule as measured: the one-thread loop below 16 MiB, then one thread
// more each time the size doubles, never more than the processors or 16.
// The signal mask of a thread of this process, from /proc: SigBlk in hex.
std::uint64_t blocked_signals(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// Every reading thread blocks the signals, looked at while all of them are
// in the middle of a read: they stay the main thread's, whose handlers act
// on them.
TEST_F(CountTest, EveryReadingThreadBlocksTheSignals) {
  constexpr int kThreadsRead = 3;
  const std::filesystem::path path = write(repeat("alpha beta\r\n", 4000));
  static std::atomic<int> reading{0};
  static std::atomic<bool> looked{false};
  static std::mutex tids_mutex;
  static std::vector<std::string> reading_tids;
  reading = 0;
  looked = false;
  reading_tids.clear();
  system::SystemCalls calls = system::real_system_calls();
  // Each thread holds on in its read of a region from the fourth on until
  // the main thread has looked.
  calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
    if (offset >= 4 * 4096) {
      {
        const std::lock_guard lock(tids_mutex);
        reading_tids.push_back(std::to_string(::gettid()));
      }
      ++reading;
      // Well before the count's own deadline, so that a thread that never
      // reads says so below.
      const auto deadline = std::chrono::steady_clock::now() + kCountDeadline / 2;
      while (!looked && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    return system::real_system_calls().pread(fd, buffer, size, offset);
  };
  const system::ScopedSystemCalls holding(calls);
  class LookingDisplay final : public Display {
   public:
    bool live() const override { return false; }
    bool due() override { return false; }
    void draw(const Counters& /*counters*/) override {}
    void poll() override {
      polls.note();
      if (looked || reading < kThreadsRead) return;
      // Only the reading threads: an emulator has threads of its own.
      const std::lock_guard lock(tids_mutex);
      for (const std::string& task : reading_tids) {
        const std::uint64_t mask = blocked_signals(task);
        ++threads_seen;
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT,
                                        SIGWINCH, SIGPIPE, SIGUSR1, SIGALRM}) {
          EXPECT_TRUE((mask >> (signal_number - 1)) & 1U)
              << "thread " << task << " takes signal " << signal_number;
        }
      }
      looked = true;
    }
    int threads_seen = 0;
    Polls polls;
  };
  system::TextFile file;
  ASSERT_TRUE(file.open(path.string()));
  file.size();
  LookingDisplay display;
  const WatchedCount watched("the count with every thread held in a read", display.polls);
  const CountResult result = count_in_parallel(
      file, kThreadsRead, 4096, counting::kernel(counting::chosen_kernel()), display);
  ASSERT_FALSE(result.failure);
  EXPECT_TRUE(looked) << "the threads never all read at once";
  EXPECT_EQ(display.threads_seen, kThreadsRead);
}

// A read of the threads that fails while another waits in a read a slow
// medium takes seconds to end: the failure report comes at once, not after
// the slow read (which would write "read ended" first).
TEST_F(CountTest, TheFailureReportDoesNotWaitForAThreadInASlowRead) {
  const std::filesystem::path path = write(repeat("alpha beta\r\n", 4000));
  const test_support::ChildResult child = test_support::run_in_child([&] {
    static std::atomic<bool> in_slow_read{false};
    system::SystemCalls calls = system::real_system_calls();
    calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
      if (offset == 2 * 4096) {
        in_slow_read = true;
        const timespec slow{5, 0};
        ::nanosleep(&slow, nullptr);
        system::sys::write_all(STDOUT_FILENO, "read ended\n");
      }
      if (offset == 4096) {
        // Fails once the slow read waits (or after a second, regardless).
        for (int waited = 0; !in_slow_read && waited < 1000; ++waited) ::usleep(1000);
        errno = EIO;
        return -1;
      }
      return system::real_system_calls().pread(fd, buffer, size, offset);
    };
    system::replace_system_calls(calls);
    class ReportingDisplay final : public Display {
     public:
      bool live() const override { return false; }
      bool due() override { return false; }
      void draw(const Counters& /*counters*/) override {}
      void poll() override { polls.note(); }
      void failed(const ReadFailure& failure) override {
        system::fail(system::error_number(failure.system_code), failure.where);
      }
      Polls polls;
    };
    system::TextFile file;
    if (!file.open(path.string())) std::_Exit(1);
    file.size();
    ReportingDisplay display;
    const WatchedCount watched("the count with a thread in a slow read", display.polls, stdout);
    count_in_parallel(file, 3, 4096, counting::kernel(counting::chosen_kernel()), display);
    std::_Exit(2);
  });
  EXPECT_EQ(child.exit_code, 154);
  EXPECT_EQ(child.out, "Runtime error 154 at 0001:0063.\r\n");
}

// The watchdog looks at the progress a few times a deadline: while what it
// returns changes, the deadline starts again, however long that goes on;
// once it has stopped changing for the deadline, the test program ends with
// the message. Here it changes at each of the first 60 looks, three
// deadlines' worth, so the message comes after the 60th at the earliest.
TEST(CountWatchdog, ProgressPutsOffTheHangUntilItStops) {
  static constexpr std::uint64_t kChanging = 60;
  const test_support::ChildResult child = test_support::run_in_child([] {
    static std::atomic<std::uint64_t> looks{0};
    const test_support::Watchdog watchdog(
        std::chrono::milliseconds(100), [] { return std::min(++looks, kChanging); },
        [] { return "after " + std::to_string(looks.load()) + " looks"; }, stdout);
    // Until the watchdog ends the program.
    std::this_thread::sleep_for(test_support::kDefaultDeadline);
    std::_Exit(2);
  });
  ASSERT_EQ(child.exit_code, EXIT_FAILURE) << child.out;
  ASSERT_EQ(child.out.rfind("HUNG: after ", 0), 0U) << child.out;
  EXPECT_GT(std::stoull(child.out.substr(12)), kChanging) << child.out;
}

// A count whose reads stop hangs a deadline after its last read, and says
// where it stood: the reads made and how far they went, and what the main
// thread was doing. One thread in regions of 4096 bytes; its fourth read
// never ends (but at the test's deadline).
TEST(CountWatchdog, ACountWhoseReadsStopHangsAndSaysWhereItStood) {
  const test_support::TempDir dir;
  const std::filesystem::path path = dir.write("text", repeat("alpha beta\r\n", 4000));
  const test_support::ChildResult child = test_support::run_in_child([&] {
    system::SystemCalls calls = system::real_system_calls();
    calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
      if (offset >= 3 * 4096) std::this_thread::sleep_for(test_support::kDefaultDeadline);
      return system::real_system_calls().pread(fd, buffer, size, offset);
    };
    system::replace_system_calls(calls);
    system::TextFile file;
    if (!file.open(path.string())) std::_Exit(1);
    file.size();
    Recorder display(kTotalsOnly);
    const WatchedCount watched("the held count", display.polls, stdout, kCountDeadline / 5);
    count_in_parallel(file, 1, 4096, counting::kernel(counting::chosen_kernel()), display);
    std::_Exit(2);
  });
  EXPECT_EQ(child.exit_code, EXIT_FAILURE);
  EXPECT_EQ(child.out.rfind("HUNG: the held count read nothing for 2000 ms: 3 reads had given "
                            "12288 bytes, the furthest to byte 12288; the main thread polled ",
                            0),
            0U)
      << child.out;
  EXPECT_NE(child.out.find("it waits for a region that never comes"), std::string::npos)
      << child.out;
}

// Larger than half the memory available: read around the cache. Not known:
// through it.
TEST(TooBigForCache, IsLargerThanHalfTheMemoryAvailable) {
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  struct Row {
    std::int64_t size;
    std::optional<std::int64_t> available;
    bool too_big;
  };
  const Row rows[] = {
      {13 * kGiB, 22 * kGiB, true},     {11 * kGiB, 22 * kGiB, false}, {kGiB, 2 * kGiB, false},
      {kGiB + 1, 2 * kGiB, true},       {kGiB, 2 * kGiB + 1, false},   {16 << 20, 0, true},
      {13 * kGiB, std::nullopt, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(too_big_for_cache(row.size, row.available), row.too_big)
        << row.size << " bytes, " << row.available.value_or(-1) << " available";
  }
}

TEST(ThreadsFor, GrowsWithTheSizeUpToTheProcessors) {
  constexpr std::int64_t kMiB = 1024 * 1024;
  struct Row {
    std::int64_t size;
    int processors;
    int threads;
  };
  const Row rows[] = {
      {0, 15, 1},
      {300 * 1024, 15, 1},
      {16 * kMiB - 1, 15, 1},
      {16 * kMiB, 15, 3},
      {16 * kMiB, 2, 2},
      {16 * kMiB, 1, 1},
      {40 * kMiB, 15, 4},
      {64 * kMiB, 15, 5},
      {64 * kMiB, 4, 4},
      {256 * kMiB - 1, 15, 6},
      {256 * kMiB, 15, 7},
      {256 * kMiB, 2, 2},
      {1024 * kMiB - 1, 15, 10},
      {1024 * kMiB, 15, 13},
      {1024 * kMiB, 8, 8},
      {1024 * kMiB, 4, 4},
      {1024 * kMiB, 1, 1},
      {kMiB << 20, 64, 16},
      {kMiB << 20, 0, 1},
      {INT64_MAX, 1000, 16},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(threads_for(row.size, row.processors), row.threads)
        << row.size << " bytes on " << row.processors << " processors";
  }
  // Both sides of every step, with processors to spare: a step a byte off,
  // or at a size written in powers of ten, is seen.
  struct Step {
    std::int64_t from;
    int before;
    int threads;
  };
  const Step steps[] = {
      {16 * kMiB, 1, 3},  {32 * kMiB, 3, 4},   {64 * kMiB, 4, 5},     {128 * kMiB, 5, 6},
      {256 * kMiB, 6, 7}, {512 * kMiB, 7, 10}, {1024 * kMiB, 10, 13}, {2048 * kMiB, 13, 16},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(threads_for(step.from - 1, 64), step.before) << "a byte before " << step.from;
    EXPECT_EQ(threads_for(step.from, 64), step.threads) << "at " << step.from;
  }
  // The run asks for the processors only from this size on.
  EXPECT_EQ(threads_for(kLeastThreadedSize - 1, 1000), 1);
  EXPECT_GT(threads_for(kLeastThreadedSize, 1000), 1);
}

}  // namespace
}  // namespace quiblton::run
