#pragma once

#include <cstdint>
#include <span>

#include "reference/counting_state.hpp"

namespace quiblton::counting {

// Words whose run of word characters closed within `bytes`. A run open at the
// start is continued from `in_word`; one open at the end is left in it.
std::int64_t closed_runs(std::span<const std::uint8_t> bytes, bool& in_word);

// Scans slots 1 to I of the chunk just filled: COUNT2 + 1 per character, COUNT
// + 1 per run of word characters that closed. A run open at the end of the
// chunk is decided by the next chunk, or counts if the text ended here.
void scan_chunk(CountingState& state, bool text_ended);

}  // namespace quiblton::counting
