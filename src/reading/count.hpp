#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "counting/dispatch.hpp"
#include "counting/engine.hpp"
#include "report/redraw_rule.hpp"
#include "system/failure.hpp"
#include "system/text_file.hpp"

// The count loop: reads the file to the end of its text, counts it and shows
// the progress. In order on one thread, or in regions on several.
namespace quiblton::run {

// A read that failed where a reading in file order meets it.
struct ReadFailure {
  system::SystemCode system_code = 0;
  system::Location where{};
};

// What a count ends with: the totals, or the failed read that ended it.
struct CountResult {
  counting::Counters totals;
  std::optional<ReadFailure> failure;  // set: nothing after it counts, no totals drawn
};

// Where a count shows its progress: on the console for the program, a
// recorder in the tests.
class Display {
 public:
  Display() = default;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  virtual ~Display() = default;

  // Whether blocks are drawn before the end at all (only on a terminal).
  virtual bool live() const = 0;
  // A chunk has ended: may its block be drawn now?
  virtual bool due() = 0;
  // The block of the counters at a chunk end, or of the totals at the end.
  virtual void draw(const counting::Counters& counters) = 0;
  // Acts on the break key and the signals; called often, on the main thread.
  virtual void poll() = 0;
  // A read of the threads failed where a reading in file order meets it,
  // before they are stopped: one may wait in a read a slow medium takes
  // seconds to end, which the failure report must not wait for. The count
  // returns the failure if this returns.
  virtual void failed(const ReadFailure& failure) { static_cast<void>(failure); }
};

// The progress block on the console, as often as the redraw rule allows.
class ConsoleDisplay final : public Display {
 public:
  explicit ConsoleDisplay(std::int64_t size);
  bool live() const override { return live_; }
  bool due() override;
  void draw(const counting::Counters& counters) override;
  void poll() override;
  // Ends the program through the failure report.
  [[noreturn]] void failed(const ReadFailure& failure) override;

 private:
  std::int64_t size_;
  bool live_;
  report::RedrawRule rule_;
};

// Feeds an engine the text in file order and draws the blocks: the first
// chunk end, then the last chunk end of a read whenever the display says
// due, and the totals at the end.
class OrderedCount {
 public:
  // Without a live display only the totals are drawn: the engine is told so.
  OrderedCount(counting::Engine& engine, Display& display);

  // The next bytes of the file, in order. True once the text has ended.
  bool feed(std::span<const std::uint8_t> bytes);
  // The physical end of the file. Draws the totals and returns them.
  counting::Counters finish();

 private:
  bool take(const counting::Progress& progress);

  counting::Engine& engine_;
  Display& display_;
  bool first_drawn_ = false;
  std::optional<counting::Counters> totals_;  // once the text has ended
};

// The one-thread loop: reads in order with read(), for FIFOs, devices, files
// whose size reads 0 and small files. A failed read ends the count and is
// returned, not reported.
CountResult count_in_order(system::TextFile& file, counting::Engine& engine, Display& display);

// How many threads read a regular file of `size` bytes when `processors` are
// usable: fewer for a smaller file, no more than pay. 1: the one-thread loop.
int threads_for(std::int64_t size, int processors);

// Below this size a file is read on one thread whatever the processors, so
// that a small file's count does not ask how many there are.
inline constexpr std::int64_t kLeastThreadedSize = std::int64_t{16} << 20;

// The size of a region the threads read and count apart: one read's.
inline constexpr std::size_t kRegionSize = system::kReadSize;

// Whether a regular file of `size` bytes is read around the page cache: a
// file larger than half the memory the system has available (`available`;
// none: not known) cannot stay in the cache anyway, and reading it through
// the cache would only push out what the rest of the system keeps there.
bool too_big_for_cache(std::int64_t size, std::optional<std::int64_t> available);

// How the threads read a regular file.
enum class Reading {
  // Through the page cache, so that the next count of the file finds it there.
  through_cache,
  // What the page cache holds from it, the rest straight from the device (see
  // AroundCache); through the cache where the file system, the kernel or the
  // memory does not allow that.
  around_cache,
  // The same into buffers of ordinary pages, for tests on machines that may
  // have no huge pages to give.
  around_cache_in_small_pages,
};

// Reads a regular file in regions of `region_size` bytes on `threads` threads
// (at least 1), summarises them there with the kernel and folds them in file
// order: the same blocks, totals and failures as count_in_order, a failure
// returned after every thread has ended. With no thread to be had, it counts
// in order.
CountResult count_in_parallel(system::TextFile& file, int threads, std::size_t region_size,
                              const counting::Kernel& kernel, Display& display,
                              Reading reading = Reading::through_cache);

}  // namespace quiblton::run
