/*
 * Counts words by their ends, slot after slot, with in_word carrying an unfinished word from one
 * slot or chunk into the next.
 */
#include "reference/word_scanner.hpp"

#include "counting/text_rules.hpp"

namespace quiblton::counting {

std::int64_t closed_runs(std::span<const std::uint8_t> bytes, bool& in_word) {
  std::int64_t closed = 0;
  bool open = in_word;
  for (const std::uint8_t c : bytes) {
    const bool word = is_word_character(c);
    // Word, word, other, word adds 1 here and leaves in_word true.
    closed += static_cast<std::int64_t>(open && !word);
    open = word;
  }
  in_word = open;
  return closed;
}

void scan_chunk(CountingState& state, bool text_ended) {
  const std::int32_t bound = state.I;
  for (state.A = 1; state.A <= bound; ++state.A) {
    const std::span<const std::uint8_t> piece = state.BUF[state.A].content();
    state.J = static_cast<std::int32_t>(piece.size());
    state.COUNT2 += static_cast<std::int64_t>(piece.size());
    state.COUNT += closed_runs(piece, state.in_word);
  }
  // No later byte can close this run; clearing in_word keeps it from being counted again.
  if (text_ended && state.in_word) {
    ++state.COUNT;
    state.in_word = false;
  }
}

}  // namespace quiblton::counting
