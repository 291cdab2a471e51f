#pragma once

// What the tests of the count share: a count of one file, watched for a hang
// and drawn on a display that records its blocks; the checks of those blocks
// and the totals against the slot engine; generated texts; and the fixture,
// with a directory for the file to count.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "counting/dispatch.hpp"
#include "counting/engine_cases.hpp"
#include "reading/count.hpp"
#include "reference/slot_engine.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"
#include "system/posix/system.hpp"
#include "system/text_file.hpp"

namespace quiblton::run::testing {

using counting::Counters;
using counting::testing::run_engine;
using test_support::repeat;

// A count of these tests that has read nothing through the system-call seam
// for this long hangs: the program ends with a message that says which count
// and where it stood. A count that still reads is slow, not hung: in regions
// of a byte on a loaded machine each read can wait milliseconds for a thread.
inline constexpr std::chrono::seconds kCountDeadline{10};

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

// A display without a terminal (no block before the totals, so that no
// region keeps its bytes for one) that keeps what it draws and notes its
// polls for the watchdog; a test gives its polls more to do in on_poll().
class TotalsDisplay : public Display {
 public:
  bool live() const override { return false; }
  bool due() override { return false; }
  void draw(const Counters& counters) override { drawn.push_back(counters); }
  void poll() final {
    polls.note();
    on_poll();
  }
  std::vector<Counters> drawn;
  Polls polls;

 protected:
  virtual void on_poll() {}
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
inline constexpr Shown kEveryChunkEnd{};
inline constexpr Shown kTotalsOnly{false, 1};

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

inline std::string bytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// A count of one file: in order (threads 0) or in regions.
struct Count {
  CountResult result;
  std::vector<Counters> drawn;
};

inline Count count_file(
    const std::filesystem::path& path, int threads, std::size_t region_size,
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

// The slot engine's run over `text`, read a byte at a time so that it gives
// every chunk end: what the checks compare a count with. It costs far more
// than a count, and a test checks many counts of one text (on every number of
// threads, in every size of region), so the last text's run is kept.
inline counting::testing::EngineRun slot_engine_run(std::string_view text) {
  static std::string last_text;
  static std::optional<counting::testing::EngineRun> last_run;
  if (!last_run || text != last_text) {
    const auto slots = counting::make_slot_engine();
    last_run = run_engine(*slots, text, 1);
    last_text = text;
  }
  return *last_run;
}

// The totals and the blocks are the slot engine's: every block one of its
// chunk ends, in order, the first its first and the last its totals.
inline void expect_slot_engine_counts(std::string_view text, const Count& count) {
  const counting::testing::EngineRun reference = slot_engine_run(text);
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
inline void expect_in_order_counts(std::string_view text, const Count& count) {
  expect_slot_engine_counts(text, count);
  const counting::testing::EngineRun reference = slot_engine_run(text);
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
inline void expect_totals_only(std::string_view text, const Count& count) {
  const counting::testing::EngineRun reference = slot_engine_run(text);
  ASSERT_FALSE(count.result.failure) << "errno " << count.result.failure->system_code;
  EXPECT_EQ(count.result.totals, reference.totals);
  EXPECT_EQ(count.drawn, std::vector<Counters>{reference.totals});
}

inline void expect_counts(std::string_view text, int threads, const Count& count) {
  if (threads == 0) {
    expect_in_order_counts(text, count);
  } else {
    expect_slot_engine_counts(text, count);
  }
}

class ReadingCountTest : public ::testing::Test {
 protected:
  std::filesystem::path write(std::string_view text) const { return dir_.write("text", text); }

  test_support::TempDir dir_;
};

// Generated texts, some with a byte 26 far in.
inline std::string generated_text(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string text = counting::testing::generated_text(random, 20000, 80000);
  if (seed % 4 == 0) text[text.size() - 1 - random() % 10000] = '\x1a';
  return text;
}

inline std::vector<std::string> tasks_of_this_process() {
  std::vector<std::string> tasks;
  DIR* listing = ::opendir("/proc/self/task");
  while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
    if (entry->d_name[0] != '.') tasks.emplace_back(entry->d_name);
  }
  if (listing != nullptr) ::closedir(listing);
  return tasks;
}

}  // namespace quiblton::run::testing
