/*
 * Folds a summary of each read into one running state and reports the counters at the latest chunk
 * end, not at the last byte read. A chunk end on a read's last byte is held until the next
 * non-empty read or finish() settles it.
 */
#include "counting/region_engine.hpp"

namespace quiblton::counting {

Progress RegionEngine::feed(std::span<const std::uint8_t> bytes) {
  if (ended_) return Progress{at_chunk_end_, false, true};
  if (bytes.empty()) return Progress{at_chunk_end_, false, false};

  const TextState before = state_;
  RegionCount counted;
  if (totals_only_) {
    counted.after = fold(before, summarise_words(kernel_, bytes, at_file_start(before)));
    held_ = false;
  } else if (chunk_ends_wanted_) {
    counted = count_region(kernel_, before, bytes, TextAfter::unknown);
  } else {
    counted.after = fold(before, summarise(kernel_, bytes, at_file_start(before)));
    held_ = false;
  }
  state_ = counted.after;
  bool chunk_ended = false;
  if (held_) {
    held_ = false;
    // A 26 as this read's first byte ends the text, and the held chunk
    // with it: the end of the text below reports it with its totals.
    if (!(state_.text_ended && state_.counters.COUNT2 == before.counters.COUNT2)) {
      at_chunk_end_ = held_counters_;
      chunk_ended = true;
    }
  }
  if (state_.text_ended) {
    ended_ = true;
    at_chunk_end_ = totals(state_);
    return Progress{at_chunk_end_, true, true};
  }
  // A later chunk end in this read replaces the held one released above, so a read reports one at
  // most.
  if (counted.last_chunk_end) {
    at_chunk_end_ = *counted.last_chunk_end;
    chunk_ended = true;
  }
  if (on_chunk_end(state_)) {
    held_ = true;
    held_counters_ = state_.counters;
  }
  return Progress{at_chunk_end_, chunk_ended, false};
}

Progress RegionEngine::finish() {
  if (ended_) return Progress{at_chunk_end_, false, true};
  ended_ = true;
  // The totals stand in for a chunk end still held: if its ninth piece was cut inside a word, a
  // held COUNT of 4 becomes 5.
  at_chunk_end_ = totals(state_);
  return Progress{at_chunk_end_, true, true};
}

}  // namespace quiblton::counting
