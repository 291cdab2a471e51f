// The window of regions the threads read ahead of the main thread, and the
// hand-off of the regions kept for a block: the threads read no further than
// the window, stop after the end of the text, are stopped while they wait for
// room, and keep what the blocks after the first need.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "counting/dispatch.hpp"
#include "reading/count.hpp"
#include "reading/count_fixture.hpp"
#include "reading/read_faults.hpp"
#include "reading/region_reader.hpp"
#include "system/posix/system.hpp"
#include "system/text_file.hpp"

namespace quiblton::run::testing {
namespace {

// The text of `path` counted on 3 threads in regions of 1 byte onto
// `display`, under the watchdog (`what` names the count when it hangs).
CountResult count_in_bytes_on_three_threads(const std::filesystem::path& path,
                                            TotalsDisplay& display, std::string what) {
  system::TextFile file;
  EXPECT_TRUE(file.open(path.string()));
  file.size();
  const WatchedCount watched(std::move(what), display.polls);
  return count_in_parallel(file, 3, 1, counting::kernel(counting::chosen_kernel()), display);
}

// The threads stop reading after the end of the text: at once when the
// region with the 26 is read in its turn, and however late that is, within
// the window of regions read ahead.
TEST_F(ReadingFaultTest, ReadingStopsAfterTheFirstByte26) {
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
TEST_F(ReadingFaultTest, TheThreadsReadNoFurtherThanTheWindowAheadOfTheMainThread) {
  static constexpr auto kWindow = static_cast<int>(RegionReader::kWindowRegions);
  const std::string text = repeat("alpha beta\r\n", 200);
  ASSERT_EQ(text.size(), 2400U);
  const std::filesystem::path path = write(text);
  // No block before the end, so that no region keeps its bytes: the threads
  // need no buffer back from the main thread to read on.
  class HoldingDisplay final : public TotalsDisplay {
    void on_poll() override {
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
    bool held_ = false;
  };
  HoldingDisplay display;
  const CountResult result = count_in_bytes_on_three_threads(
      path, display, "the count of 2,400 regions of 1 byte on 3 threads");
  ASSERT_FALSE(result.failure);
  EXPECT_EQ(result.totals, slot_engine_run(text).totals);
  EXPECT_EQ(display.drawn, std::vector<Counters>{result.totals});
}

// Threads that wait for room in the window when the text ends are stopped.
// Regions of 1 byte, a 26 in region 5, whose read is held until the threads
// have read the window ahead of it and wait; the display then lets it go and
// holds the main thread until the thread that read it has ended (so that the
// region is there at the next look and nothing wakes the waiting threads
// meanwhile): only stop() does.
TEST_F(ReadingCountTest, ThreadsWaitingForRoomInTheWindowAreStoppedWhenTheTextEnds) {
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
  class LettingGoDisplay final : public TotalsDisplay {
    void on_poll() override {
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
  };
  LettingGoDisplay display;
  const CountResult result = count_in_bytes_on_three_threads(
      path, display, "the count of 1-byte regions with a 26 in region 5");
  ASSERT_FALSE(result.failure);
  EXPECT_TRUE(let_go) << "the threads did not read the window ahead of region 5";
  EXPECT_EQ(result.totals, slot_engine_run(text).totals);
  EXPECT_EQ(display.drawn, std::vector<Counters>{result.totals});
}

// On a terminal the threads summarise the pieces too, which a later block
// needs: regions read only as the main thread takes those before them (each
// read waits for as many polls as its region's number, with a deadline) are
// kept for a block once the first is drawn, and one is drawn between the
// first and the totals.
TEST_F(ReadingCountTest, ThreadsKeepWhatTheBlocksAfterTheFirstNeed) {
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

}  // namespace
}  // namespace quiblton::run::testing
