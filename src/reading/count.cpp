#include "reading/count.hpp"

#include <algorithm>

#include "console/console.hpp"
#include "report/progress.hpp"

namespace quiblton::run {

ConsoleDisplay::ConsoleDisplay(std::int64_t size) : size_(size), live_(console::is_terminal()) {}

bool ConsoleDisplay::due() { return rule_.due(report::RedrawRule::Clock::now()); }

void ConsoleDisplay::draw(const counting::Counters& counters) {
  report::progress_block(size_, counters);
  rule_.drawn(report::RedrawRule::Clock::now());
}

void ConsoleDisplay::poll() { console::act_on_signals(); }

void ConsoleDisplay::failed(const ReadFailure& failure) {
  system::fail(system::error_number(failure.system_code), failure.where);
}

OrderedCount::OrderedCount(counting::Engine& engine, Display& display)
    : engine_(engine), display_(display) {
  if (!display_.live()) engine_.want_totals_only();
}

bool OrderedCount::feed(std::span<const std::uint8_t> bytes) {
  if (totals_) return true;
  // The first block shows the first chunk end, so until it is drawn the bytes
  // go in one at a time; a chunk ends within 9 x 253 of them.
  while (!first_drawn_ && display_.live() && !bytes.empty()) {
    if (take(engine_.feed(bytes.first(1)))) return true;
    bytes = bytes.subspan(1);
  }
  // Finding the last chunk end of a read costs a walk over its last few KiB:
  // only for a block that may be drawn, the first whether due or not (a
  // read may end before the first chunk end).
  engine_.want_chunk_ends(display_.live() && (!first_drawn_ || display_.due()));
  return !bytes.empty() && take(engine_.feed(bytes));
}

counting::Counters OrderedCount::finish() {
  if (!totals_) take(engine_.finish());
  display_.draw(*totals_);
  return *totals_;
}

bool OrderedCount::take(const counting::Progress& progress) {
  if (progress.text_ended) {
    totals_ = progress.at_chunk_end;
    return true;
  }
  if (progress.chunk_ended && display_.live() && (!first_drawn_ || display_.due())) {
    display_.draw(progress.at_chunk_end);
    first_drawn_ = true;
  }
  return false;
}

CountResult count_in_order(system::TextFile& file, counting::Engine& engine, Display& display) {
  OrderedCount count(engine, display);
  // A short read is no end: only a read of no bytes is.
  for (bool first = true;; first = false) {
    const system::TextFile::Read got = file.read();
    if (got.error != 0) {
      return {{}, ReadFailure{got.error, first ? system::kFirstRead : system::kEndOfTextTest}};
    }
    display.poll();
    if (got.bytes.empty() || count.feed(got.bytes)) break;
  }
  return {count.finish(), {}};
}

bool too_big_for_cache(std::int64_t size, std::optional<std::int64_t> available) {
  return available && size > *available / 2;
}

int threads_for(std::int64_t size, int processors) {
  // Measured (bench/threads.py, on 2, 4, 8 and 15 processors): below 16 MiB
  // starting threads costs more than they save; from there the best count
  // grows with the size, by one each time it doubles up to 256 MiB, then
  // faster, as the threads' start weighs less and less beside the copy from
  // the page cache, which more of them share until its bandwidth is spent.
  // Each thread holds a buffer of one region: 16 keep the peak memory under
  // 8 MiB.
  constexpr std::int64_t kMiB = std::int64_t{1} << 20;
  struct Step {
    std::int64_t from;  // bytes
    int threads;
  };
  constexpr Step kSteps[] = {{kLeastThreadedSize, 3}, {32 * kMiB, 4},   {64 * kMiB, 5},
                             {128 * kMiB, 6},         {256 * kMiB, 7},  {512 * kMiB, 10},
                             {1024 * kMiB, 13},       {2048 * kMiB, 16}};
  int threads = 1;
  for (const Step& step : kSteps) {
    if (size >= step.from) threads = step.threads;
  }
  return std::max(1, std::min(threads, processors));
}

}  // namespace quiblton::run
