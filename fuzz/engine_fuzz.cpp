// The program's engine with every kernel that runs here, natively or
// emulated (tests/kernels), against the slot engine, fed the
// same file in the same arbitrary reads: after every read, at finish() and
// after the end they must report exactly the same, and the totals must be
// the plain count of word runs over the text read. Then the same reads as
// regions, summarised on their own and folded: the first and last chunk end
// of every region must be the slot engine's, and the totals the same.
//
// Input: read sizes and the file, as split_input.hpp reads them (a read size
// of 0 is an empty read).
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "counting/dispatch.hpp"
#include "counting/engine.hpp"
#include "counting/region.hpp"
#include "fuzz_check.hpp"
#include "kernels/kernels_under_test.hpp"
#include "reference/slot_engine.hpp"
#include "split_input.hpp"
#include "support/word_count.hpp"

namespace {

using namespace quiblton::counting;
using quiblton::counting::testing::kernels_under_test;
using quiblton::counting::testing::kernels_under_test_summary;
using quiblton::counting::testing::KernelUnderTest;

std::vector<Progress> reports(Engine& engine, std::span<const std::uint8_t> file,
                              const std::vector<std::size_t>& reads) {
  std::vector<Progress> out;
  std::size_t fed = 0;
  for (std::size_t turn = 0; fed < file.size(); ++turn) {
    const std::size_t size = std::min(reads[turn % reads.size()], file.size() - fed);
    out.push_back(engine.feed(file.subspan(fed, size)));
    fed += size;
  }
  out.push_back(engine.finish());
  static const std::uint8_t kLate[] = {'a', ' ', 'b', '\r'};
  out.push_back(engine.feed(kLate));
  return out;
}

Counters plain_count(std::span<const std::uint8_t> file) {
  const auto plain = quiblton::test_support::plain_count(
      {reinterpret_cast<const char*>(file.data()), file.size()});
  return Counters{plain.words, plain.characters};
}

void compare(const Kernel& kernel, std::span<const std::uint8_t> file,
             const std::vector<std::size_t>& reads) {
  const std::unique_ptr<Engine> engine = make_engine(kernel);
  const std::unique_ptr<Engine> reference = make_slot_engine();
  const std::vector<Progress> got = reports(*engine, file, reads);
  const std::vector<Progress> want = reports(*reference, file, reads);
  for (std::size_t k = 0; k < got.size(); ++k) {
    const Progress& g = got[k];
    const Progress& w = want[k];
    FUZZ_CHECK(g.at_chunk_end == w.at_chunk_end && g.chunk_ended == w.chunk_ended &&
                   g.text_ended == w.text_ended,
               "%s engine, report %zu of %zu (first read %zu bytes, file %zu bytes): COUNT %" PRId64
               " COUNT2 %" PRId64 " chunk %d text %d; slot engine %" PRId64 " %" PRId64 " %d %d",
               kernel.name, k, got.size(), reads.front(), file.size(), g.at_chunk_end.COUNT,
               g.at_chunk_end.COUNT2, g.chunk_ended, g.text_ended, w.at_chunk_end.COUNT,
               w.at_chunk_end.COUNT2, w.chunk_ended, w.text_ended);
  }
  const Counters plain = plain_count(file);
  const Counters& end = got.back().at_chunk_end;
  FUZZ_CHECK(end == plain,
             "%s engine totals COUNT %" PRId64 " COUNT2 %" PRId64 ", plain count %" PRId64
             " %" PRId64,
             kernel.name, end.COUNT, end.COUNT2, plain.COUNT, plain.COUNT2);
  // Told at once that only the totals are wanted: no chunk end, but the
  // same end of the text and totals.
  const std::unique_ptr<Engine> totals_only = make_engine(kernel);
  totals_only->want_totals_only();
  const std::vector<Progress> alone = reports(*totals_only, file, reads);
  for (std::size_t k = 0; k < alone.size(); ++k) {
    const Progress& g = alone[k];
    const Progress& w = want[k];
    FUZZ_CHECK(g.text_ended == w.text_ended &&
                   (w.text_ended ? g.at_chunk_end == w.at_chunk_end : !g.chunk_ended),
               "%s engine for the totals alone, report %zu of %zu: COUNT %" PRId64
               " COUNT2 %" PRId64 " chunk %d text %d; slot engine %" PRId64 " %" PRId64 " %d %d",
               kernel.name, k, alone.size(), g.at_chunk_end.COUNT, g.at_chunk_end.COUNT2,
               g.chunk_ended, g.text_ended, w.at_chunk_end.COUNT, w.at_chunk_end.COUNT2,
               w.chunk_ended, w.text_ended);
  }
}

// The slot engine fed a byte at a time reports every chunk end.
std::vector<Counters> slot_chunk_ends(std::span<const std::uint8_t> file) {
  const std::unique_ptr<Engine> engine = make_slot_engine();
  std::vector<Counters> ends;
  Progress progress;
  for (std::size_t k = 0; k < file.size() && !progress.text_ended; ++k) {
    progress = engine->feed(file.subspan(k, 1));
    if (progress.chunk_ended) ends.push_back(progress.at_chunk_end);
  }
  if (!progress.text_ended) ends.push_back(engine->finish().at_chunk_end);
  return ends;
}

bool same(const std::optional<Counters>& a, const std::optional<Counters>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

void compare_regions(const Kernel& k, std::span<const std::uint8_t> file,
                     const std::vector<std::size_t>& sizes, const std::vector<Counters>& ends) {
  const Kernel& scalar = kernel(KernelKind::scalar);
  TextState state;
  TextState words;  // the same regions, summarised for their words alone
  std::size_t at = 0;
  for (std::size_t turn = 0; at < file.size(); ++turn) {
    const std::size_t size = std::min(sizes[turn % sizes.size()], file.size() - at);
    const std::span<const std::uint8_t> region = file.subspan(at, size);
    const TextState before = state;
    const RegionSummary summary = summarise(k, region, at == 0);
    FUZZ_CHECK(summary == summarise(scalar, region, at == 0),
               "%s kernel: summary of the region at %zu of %zu bytes differs from scalar", k.name,
               at, size);
    RegionSummary words_alone = summary;
    words_alone.cr_count = words_alone.first_cr = words_alone.last_cr = words_alone.cr_pieces = 0;
    words_alone.pieces_counted = false;
    FUZZ_CHECK(summarise_words(k, region, at == 0) == words_alone,
               "%s kernel: the words alone of the region at %zu of %zu bytes differ", k.name, at,
               size);
    state = fold(before, summary);
    words = fold(words, words_alone);
    FUZZ_CHECK(words.counters == state.counters && words.in_word == state.in_word &&
                   words.text_ended == state.text_ended,
               "%s kernel: the words alone folded to the region at %zu of %zu bytes differ", k.name,
               at, size);
    const std::size_t end = at + size;
    const TextAfter after =
        end == file.size() || file[end] == 26 ? TextAfter::ends : TextAfter::continues;
    std::optional<Counters> first;
    std::optional<Counters> last;
    for (const Counters& e : ends) {
      const auto where = static_cast<std::size_t>(e.COUNT2 - 1);
      if (where < at || where >= end) continue;
      if (!first) first = e;
      last = e;
    }
    FUZZ_CHECK(same(first_chunk_end(before, region, after), first),
               "%s kernel: first chunk end of the region at %zu of %zu bytes", k.name, at, size);
    const RegionCount counted = count_region(k, before, region, after);
    FUZZ_CHECK(same(counted.last_chunk_end, last) && counted.after == state,
               "%s kernel: last chunk end or state after the region at %zu of %zu bytes", k.name,
               at, size);
    at = end;
  }
  const Counters got = totals(state);
  FUZZ_CHECK(got == ends.back(),
             "%s kernel: regions total COUNT %" PRId64 " COUNT2 %" PRId64 ", slot engine %" PRId64
             " %" PRId64,
             k.name, got.COUNT, got.COUNT2, ends.back().COUNT, ends.back().COUNT2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const SplitInput input = split_input(data, size);
  const std::vector<Counters> ends = slot_chunk_ends(input.file);
  static bool said = false;  // once, not for every input
  if (!said) {
    std::fprintf(stderr, "engine_fuzz: %s\n", kernels_under_test_summary().c_str());
    said = true;
  }
  for (const KernelUnderTest& k : kernels_under_test()) {
    if (!k.runs) continue;
    for (const auto& split : input.splits) {
      compare(*k.kernel, input.file, split);
      // A read of 0 bytes is no region.
      std::vector<std::size_t> sizes;
      for (const std::size_t s : split) {
        if (s > 0) sizes.push_back(s);
      }
      compare_regions(*k.kernel, input.file, sizes, ends);
    }
  }
  return 0;
}
