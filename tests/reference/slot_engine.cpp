/*
 * Counts a text by alternating two steps over one shared state: the reader fills the slots with a
 * chunk, then scan_chunk() scans them. feed() repeats this until the bytes or the text run out,
 * and finish() closes the last chunk.
 */
#include "reference/slot_engine.hpp"
#include "reference/chunk_reader.hpp"
#include "reference/counting_state.hpp"
#include "reference/line_slots.hpp"
#include "reference/word_scanner.hpp"

namespace quiblton::counting {
namespace {

class SlotEngine final : public Engine {
 public:
  SlotEngine() { start_up_fill(state_.BUF); }

  Progress feed(std::span<const std::uint8_t> bytes) override {
    Progress progress;
    while (!bytes.empty() && !reader_.text_ended()) {
      const FillStep step = reader_.feed(bytes);
      bytes = bytes.subspan(step.consumed);
      // Must come before the next reader_.feed(), which clears the slots when it opens a new
      // chunk.
      if (step.chunk_ended) end_chunk(step.text_ended, progress);
    }
    return report(progress);
  }

  Progress finish() override {
    Progress progress;
    const FillStep step = reader_.finish();
    // False if the text had already ended, so the last chunk isn't scanned twice.
    if (step.chunk_ended) end_chunk(true, progress);
    return report(progress);
  }

 private:
  void end_chunk(bool text_ended, Progress& progress) {
    scan_chunk(state_, text_ended);
    // Kept as a copy, so a feed() that stops inside a chunk still reports the totals of the last
    // chunk end.
    at_chunk_end_ = Counters{state_.COUNT, state_.COUNT2};
    progress.chunk_ended = true;
  }

  Progress report(Progress progress) const {
    progress.at_chunk_end = at_chunk_end_;
    progress.text_ended = reader_.text_ended();
    return progress;
  }

  CountingState state_;
  ChunkReader reader_{state_};
  Counters at_chunk_end_;
};

}  // namespace

std::unique_ptr<Engine> make_slot_engine() { return std::make_unique<SlotEngine>(); }

}  // namespace quiblton::counting
