// The line-slot engine fed a file in arbitrary reads. At every chunk end the
// slots hold exactly the pieces of the chunk rule, every index stays inside
// the slots, and COUNT and COUNT2 equal a plain count over the text read; the
// engine's reports after each read follow from those chunk ends.
//
// Input: read sizes and the file, as split_input.hpp reads them (a read size
// of 0 is an empty read).
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "reference/chunk_reader.hpp"
#include "reference/counting_state.hpp"
#include "reference/line_slots.hpp"
#include "reference/slot_engine.hpp"
#include "reference/word_scanner.hpp"
#include "split_input.hpp"
#include "support/word_count.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quiblton::counting::Counters;

// One chunk as the rules cut it, with the counters at its end.
struct ChunkEnd {
  std::vector<Bytes> pieces;
  std::size_t end = 0;  // characters of the text read up to here
  Counters counters;
};

// Written from the rules alone, sharing no code with the engine: the first
// byte is always read (an empty file reads one 26); after it, a 26 ends the
// text unread. A CR or the 253rd character ends a piece, nine pieces or the
// end of the text a chunk. A run of word characters counts once it is closed
// by a character read, or at the end of the text.
std::vector<ChunkEnd> reference(std::span<const std::uint8_t> file) {
  const std::string_view read = quiblton::test_support::plain_text_read(
      {reinterpret_cast<const char*>(file.data()), file.size()});
  const Bytes text(read.begin(), read.end());
  const auto word = quiblton::test_support::is_plain_word_byte;
  std::vector<ChunkEnd> chunks(1);
  Bytes piece;
  std::int64_t words = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const bool last = k + 1 == text.size();
    if (k > 0 && word(text[k - 1]) && !word(text[k])) ++words;
    piece.push_back(text[k]);
    if (!last && text[k] != 13 && piece.size() < 253) continue;
    ChunkEnd& chunk = chunks.back();
    chunk.pieces.push_back(piece);
    piece.clear();
    if (!last && chunk.pieces.size() < 9) continue;
    chunk.end = k + 1;
    chunk.counters = {words + (last && word(text[k]) ? 1 : 0), static_cast<std::int64_t>(k + 1)};
    if (!last) chunks.emplace_back();
  }
  return chunks;
}

bool same(const quiblton::counting::Slot& slot, const Bytes& piece) {
  const auto content = slot.content();
  return content.size() == piece.size() &&
         std::equal(content.begin(), content.end(), piece.begin());
}

// The reader and scanner as the slot engine drives them, looked at after
// every step.
void check_slots(std::span<const std::uint8_t> file, const std::vector<std::size_t>& reads,
                 const std::vector<ChunkEnd>& expected) {
  using namespace quiblton::counting;
  CountingState state;
  start_up_fill(state.BUF);
  ChunkReader reader(state);
  std::size_t chunk = 0;
  std::size_t fed = 0;
  std::size_t turn = 0;
  const auto after_step = [&](const FillStep& step) {
    FUZZ_CHECK(state.I >= 0 && state.I <= 10 && state.J >= 0 && state.J <= 254,
               "I %" PRId32 " J %" PRId32 " after %zu bytes", state.I, state.J, fed);
    for (std::int32_t s = 1; s <= 10; ++s) {
      FUZZ_CHECK(state.BUF[s].length() <= 253, "slot %" PRId32 " holds %d", s,
                 state.BUF[s].length());
    }
    FUZZ_CHECK(state.BUF[10].length() == 0, "slot 10 holds %d", state.BUF[10].length());
    if (!step.chunk_ended) return;
    FUZZ_CHECK(chunk < expected.size(), "chunk %zu ended, only %zu expected", chunk + 1,
               expected.size());
    const ChunkEnd& want = expected[chunk];
    const auto pieces = static_cast<std::int32_t>(want.pieces.size());
    FUZZ_CHECK(state.I == pieces + 1, "chunk %zu: I %" PRId32 ", %" PRId32 " pieces", chunk + 1,
               state.I, pieces);
    for (std::int32_t s = 1; s <= pieces; ++s) {
      FUZZ_CHECK(same(state.BUF[s], want.pieces[static_cast<std::size_t>(s - 1)]),
                 "chunk %zu slot %" PRId32 ": %d bytes, not the piece of %zu", chunk + 1, s,
                 state.BUF[s].length(), want.pieces[static_cast<std::size_t>(s - 1)].size());
    }
    FUZZ_CHECK(state.BUF[state.I].length() == 0, "chunk %zu: slot I not empty", chunk + 1);
    const bool last = chunk + 1 == expected.size();
    FUZZ_CHECK(step.text_ended == last, "chunk %zu of %zu: text_ended %d", chunk + 1,
               expected.size(), step.text_ended);
    scan_chunk(state, last);
    FUZZ_CHECK(state.A >= 1 && state.A <= 11 && state.J >= 0 && state.J <= 254,
               "after the scan A %" PRId32 " J %" PRId32, state.A, state.J);
    const Counters got{state.COUNT, state.COUNT2};
    FUZZ_CHECK(got == want.counters,
               "chunk %zu: COUNT %" PRId64 " COUNT2 %" PRId64 ", expected %" PRId64 " %" PRId64,
               chunk + 1, got.COUNT, got.COUNT2, want.counters.COUNT, want.counters.COUNT2);
    ++chunk;
  };
  while (fed < file.size() && !reader.text_ended()) {
    const std::size_t size = std::min(reads[turn++ % reads.size()], file.size() - fed);
    std::span<const std::uint8_t> read = file.subspan(fed, size);
    fed += size;
    while (!read.empty() && !reader.text_ended()) {
      const FillStep step = reader.feed(read);
      FUZZ_CHECK(step.consumed > 0 && step.consumed <= read.size(), "consumed %zu of %zu",
                 step.consumed, read.size());
      read = read.subspan(step.consumed);
      after_step(step);
    }
  }
  if (!reader.text_ended()) after_step(reader.finish());
  FUZZ_CHECK(chunk == expected.size(), "%zu chunks ended, %zu expected", chunk, expected.size());
}

// The engine's report after each read: the counters of the last chunk whose
// last character is known to be read. A character is taken once the byte
// after it (or the physical end) is seen, so after `fed` bytes the chunks
// ending at character fed - 1 or earlier have ended.
void check_engine(std::span<const std::uint8_t> file, const std::vector<std::size_t>& reads,
                  const std::vector<ChunkEnd>& expected) {
  using namespace quiblton::counting;
  const std::unique_ptr<Engine> engine = make_slot_engine();
  std::size_t fed = 0;
  std::size_t turn = 0;
  std::size_t seen = 0;             // chunk ends reported so far
  std::size_t text_end = SIZE_MAX;  // bytes fed once the end-of-text test came true
  for (std::size_t k = 1; k < file.size(); ++k) {
    if (file[k] == 26) {
      text_end = k + 1;
      break;
    }
  }
  const auto check = [&](const Progress& progress, bool at_end) {
    std::size_t ended = 0;
    while (ended < expected.size() && (at_end || expected[ended].end + 1 <= fed)) ++ended;
    const bool text_ended = at_end || fed >= text_end;
    FUZZ_CHECK(progress.text_ended == text_ended && progress.chunk_ended == (ended > seen),
               "after %zu bytes: text_ended %d chunk_ended %d, expected %d %d", fed,
               progress.text_ended, progress.chunk_ended, text_ended, ended > seen);
    const Counters want = ended == 0 ? Counters{} : expected[ended - 1].counters;
    FUZZ_CHECK(
        progress.at_chunk_end == want,
        "after %zu bytes: COUNT %" PRId64 " COUNT2 %" PRId64 ", expected %" PRId64 " %" PRId64, fed,
        progress.at_chunk_end.COUNT, progress.at_chunk_end.COUNT2, want.COUNT, want.COUNT2);
    seen = ended;
  };
  bool text_ended = false;
  while (fed < file.size() && !text_ended) {
    const std::size_t size = std::min(reads[turn++ % reads.size()], file.size() - fed);
    const Progress progress = engine->feed(file.subspan(fed, size));
    fed += size;
    check(progress, false);
    text_ended = progress.text_ended;
  }
  if (!text_ended) {
    check(engine->finish(), true);
  } else if (fed < file.size()) {
    // Bytes after the end of the text change nothing.
    const Progress progress = engine->feed(file.subspan(fed));
    FUZZ_CHECK(progress.text_ended && !progress.chunk_ended &&
                   progress.at_chunk_end == expected.back().counters,
               "bytes fed after the end of the text were counted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const SplitInput input = split_input(data, size);
  const std::vector<ChunkEnd> expected = reference(input.file);
  for (const auto& split : input.splits) {
    check_slots(input.file, split, expected);
    check_engine(input.file, split, expected);
  }
  return 0;
}
