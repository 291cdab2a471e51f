#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "counting/counters.hpp"
#include "counting/kernel.hpp"

// The text counted in regions: consecutive stretches of the file, of any
// length from 1 byte up, each summarised on its own (by any thread, in any
// order) and folded in file order. The fold is exact: the piece being read
// resyncs at every CR, a stretch without CR is cut every 253 characters by
// arithmetic, and chunks are a running count of pieces modulo nine. The
// counters at a chunk end inside a region come from rescanning that region
// from the state folded before it.
namespace quiblton::counting {

// What one region contributes, whatever came before it. Offsets are from
// the region's first byte.
struct RegionSummary {
  // Characters counted: the whole region, or the bytes before its first 26
  // that ends the text.
  std::uint64_t length = 0;
  bool ends_text = false;         // a 26 at offset `length` ends the text
  std::uint64_t word_starts = 0;  // runs begun in it, one at its first byte included
  bool first_is_word = false;     // its first counted character is a word character
  bool last_is_word = false;      // and its last
  std::uint64_t cr_count = 0;
  std::uint64_t first_cr = 0;  // meaningful when cr_count > 0
  std::uint64_t last_cr = 0;
  // Pieces ended at its CRs, as if a piece began at its first byte.
  std::uint64_t cr_pieces = 0;
  // False for the words alone (summarise_words): its CRs, and so its pieces,
  // were not counted.
  bool pieces_counted = true;

  bool operator==(const RegionSummary&) const = default;
};

// `starts_file`: the region begins at the file's first byte, which is read
// without the end-of-text test (a 26 there is an ordinary character). A
// region of no bytes summarises to nothing.
RegionSummary summarise(const Kernel& kernel, std::span<const std::uint8_t> region,
                        bool starts_file);

// The same but for the CRs: what the totals need (the words and where a 26
// ends the text), faster, for a count that wants no chunk end after it. A
// state it is folded into knows no chunk end from then on.
RegionSummary summarise_words(const Kernel& kernel, std::span<const std::uint8_t> region,
                              bool starts_file);

// Where the count stands after a prefix of the text.
struct TextState {
  Counters counters;               // COUNT: runs closed so far; COUNT2: characters read
  std::uint32_t piece_length = 0;  // characters in the piece being read, 0 to 252
  std::uint32_t chunk_pieces = 0;  // pieces ended in the chunk being read, 0 to 8
  bool in_word = false;            // the last character read is a word character
  bool text_ended = false;         // a 26 ended the text: nothing after counts
  std::uint64_t chunk_ends = 0;    // chunks ended by their ninth piece so far
  // False once a summary of the words alone was folded in: where the pieces
  // and chunks stand is not known (piece_length, chunk_pieces and
  // chunk_ends say nothing), and no chunk end is found after it.
  bool pieces_known = true;

  bool operator==(const TextState&) const = default;
};

// Nothing read yet: the state before the file's first byte.
inline bool at_file_start(const TextState& state) { return state.counters.COUNT2 == 0; }

// The last character read ended a ninth piece: a chunk ends there whatever
// comes next, with counters that depend on whether the text ends after it.
inline bool on_chunk_end(const TextState& state) {
  return state.pieces_known && !at_file_start(state) && state.piece_length == 0 &&
         state.chunk_pieces == 0;
}

// Pure: the state after `region`, given the state before it. After the end
// of the text nothing changes.
TextState fold(const TextState& before, const RegionSummary& region);

// The totals once the text has ended after `state` (a 26 or the physical
// end): an open run counts, and an empty file has read one character 26.
Counters totals(const TextState& state);

// What follows a region: whether its last byte is the last of the text
// decides whether a chunk ends there and whether an open run counts.
enum class TextAfter {
  continues,  // a byte other than 26 follows
  ends,       // the file ends after the region, or a 26 follows it
  unknown,    // not read yet: a chunk end on the region's last byte is left out
};

// The counters at the first and at the last chunk end inside `region`, which
// follows the state `before`; none when no chunk ends in it (also when the
// text ended before it, and when `before` does not know its pieces). A 26 inside the region ends
// the text, and the last chunk with it: that chunk end has the totals. The first lies within nine
// pieces of the region's start and is found by walking; the last by summarising all but the
// region's last few KiB with the kernel and walking only the part of those that holds it.
std::optional<Counters> first_chunk_end(const TextState& before,
                                        std::span<const std::uint8_t> region, TextAfter after);
std::optional<Counters> last_chunk_end(const Kernel& kernel, const TextState& before,
                                       std::span<const std::uint8_t> region, TextAfter after);

// Both at once, in one pass over the region: the state after it, and the
// counters at its last chunk end.
struct RegionCount {
  TextState after;
  std::optional<Counters> last_chunk_end;
};
RegionCount count_region(const Kernel& kernel, const TextState& before,
                         std::span<const std::uint8_t> region, TextAfter after);

}  // namespace quiblton::counting
