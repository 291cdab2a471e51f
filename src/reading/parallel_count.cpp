#include <optional>

#include "counting/dispatch.hpp"
#include "counting/region.hpp"
#include "reading/count.hpp"
#include "reading/region_reader.hpp"
#include "system/failure.hpp"

namespace quiblton::run {
namespace {

using counting::Counters;
using counting::TextAfter;
using counting::TextState;

// While the main thread waits for a region it acts on the break key at least
// this often, and takes the regions read meanwhile.
constexpr int kPollMilliseconds = 1;

// Folds the summaries in file order and draws the blocks from the regions
// kept for them: the first chunk end (every region keeps its bytes until it
// is found), then the last chunk end of a region asked for whenever the
// display says due, then the totals.
class FoldedCount {
 public:
  FoldedCount(const counting::Kernel& kernel, RegionReader& reader, Display& display)
      : kernel_(kernel), reader_(reader), display_(display) {}

  // Takes the next region in order. True once the text has ended in it or
  // the file with it.
  bool take(const RegionReader::Region& region, std::int64_t region_size) {
    const TextState before = state_;
    state_ = counting::fold(state_, region.summary);
    // Otherwise the text ends right after the kept region: finish() shows it.
    if (kept_ && region.summary.length > 0) show(TextAfter::continues, std::nullopt);
    if (region.kept) {
      if (!kept_ && (!first_drawn_ || asked_)) {
        kept_ = Kept{before, *region.kept};
        asked_.reset();
      } else {
        reader_.return_kept(*region.kept);
      }
    }
    // The region asked for was handed out before the request reached its
    // thread: ask for the next one.
    if (asked_ && region.index >= *asked_ && !region.kept) asked_ = reader_.keep_next();
    if (region.length < region_size || state_.text_ended) return true;
    if (first_drawn_ && !asked_ && !kept_ && display_.due()) asked_ = reader_.keep_next();
    return false;
  }

  // Whether a byte 26 has ended the text in the regions taken.
  bool text_ended() const { return state_.text_ended; }

  // A read failed after the regions taken: what a reading in order would
  // have drawn of the kept one before it is drawn.
  void failed() {
    if (kept_) show(TextAfter::unknown, std::nullopt);
  }

  // The text has ended: draws the totals and returns them.
  Counters finish() {
    const Counters final_counters = counting::totals(state_);
    if (kept_) show(TextAfter::ends, final_counters);
    display_.draw(final_counters);
    return final_counters;
  }

 private:
  struct Kept {
    TextState before;
    std::span<std::uint8_t> bytes;
  };

  // The block of the kept region; a block equal to the totals is left to
  // finish(). Without a chunk end in it, the next region is asked for.
  void show(TextAfter after, const std::optional<Counters>& final_counters) {
    const std::optional<Counters> at =
        first_drawn_ ? counting::last_chunk_end(kernel_, kept_->before, kept_->bytes, after)
                     : counting::first_chunk_end(kept_->before, kept_->bytes, after);
    reader_.return_kept(kept_->bytes);
    kept_.reset();
    if (!at || at == final_counters) return;
    display_.draw(*at);
    if (!first_drawn_) reader_.keep_every(false);
    first_drawn_ = true;
  }

  const counting::Kernel& kernel_;
  RegionReader& reader_;
  Display& display_;
  TextState state_;
  std::optional<Kept> kept_;
  std::optional<std::int64_t> asked_;  // the region asked to keep its bytes
  bool first_drawn_ = false;
};

}  // namespace

CountResult count_in_parallel(system::TextFile& file, int threads, std::size_t region_size,
                              const counting::Kernel& kernel, Display& display, Reading reading) {
  std::optional<AroundCache> around;
  if (reading != Reading::through_cache) {
    around.emplace(file, region_size);
    if (!around->open(static_cast<std::size_t>(threads) + 1,
                      reading == Reading::around_cache_in_small_pages))
      around.reset();
  }
  if (!around) file.will_read_in_order();
  std::optional<RegionReader> started;
  // Without a live display no block is drawn before the totals, which need
  // the words of each region and where a 26 ends the text, not its pieces.
  const auto summaries =
      display.live() ? RegionReader::Summaries::with_pieces : RegionReader::Summaries::words_only;
  started.emplace(file, kernel, summaries, threads, region_size, display.live(),
                  around ? &*around : nullptr);
  if (started->threads() == 0) {
    // What memory the reader could have goes back before the loop needs its own.
    started.reset();
    around.reset();
    const auto engine = counting::make_engine(kernel);
    return count_in_order(file, *engine, display);
  }
  RegionReader& reader = *started;
  FoldedCount count(kernel, reader, display);
  const auto size = static_cast<std::int64_t>(region_size);
  for (;;) {
    display.poll();
    const RegionReader::Region* region = reader.next(kPollMilliseconds);
    if (region == nullptr) continue;
    // The bytes before a failed read count first: a 26 among them ends the
    // text before the failure.
    const bool ended = count.take(*region, size);
    const bool first_read = region->index == 0 && region->length == 0;
    const system::SystemCode error = region->error;
    reader.release();
    if (error != 0 && !count.text_ended()) {
      const ReadFailure failure{error, first_read ? system::kFirstRead : system::kEndOfTextTest};
      // The block of the kept region first: the console's failure report
      // does not return.
      count.failed();
      display.failed(failure);
      reader.stop();
      return {{}, failure};
    }
    if (ended) break;
  }
  reader.stop();
  return {count.finish(), {}};
}

}  // namespace quiblton::run
