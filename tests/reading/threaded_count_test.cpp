// The threads of a count in regions: how many a file gets, none is left
// running after the count, and every one blocks the signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "counting/dispatch.hpp"
#include "reading/count.hpp"
#include "reading/count_fixture.hpp"
#include "system/posix/system.hpp"
#include "system/text_file.hpp"

namespace quiblton::run::testing {
namespace {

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
TEST_F(ReadingCountTest, NoThreadIsLeftAfterACount) {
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
TEST_F(ReadingCountTest, EveryReadingThreadBlocksTheSignals) {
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
  class LookingDisplay final : public TotalsDisplay {
   public:
    int threads_seen = 0;

   private:
    void on_poll() override {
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

// The rule as measured: the one-thread loop below 16 MiB, then one thread
// more each time the size doubles, never more than the processors or 16.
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
}  // namespace quiblton::run::testing
