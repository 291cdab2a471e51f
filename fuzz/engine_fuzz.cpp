// The fast counting engines against the slot engine, fed the same file in
// the same arbitrary reads: after every read, at finish() and after the end
// they must report exactly the same, and the totals must be the plain count
// of word runs over the text read.
//
// Input: read sizes and the file, as split_input.hpp reads them (a read size
// of 0 is an empty read).
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "counting/dispatch.hpp"
#include "counting/engine.hpp"
#include "counting/slot_engine.hpp"
#include "fuzz_check.hpp"
#include "split_input.hpp"

namespace {

using namespace quiblton::counting;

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

// Written from the rules alone: the first byte is always read (an empty file
// reads one 26), a later 26 ends the text; words are maximal runs of 0-9,
// A-Z, a-z.
Counters plain_count(std::span<const std::uint8_t> file) {
  if (file.empty()) return Counters{0, 1};
  Counters totals;
  bool in_word = false;
  for (std::size_t k = 0; k < file.size() && (k == 0 || file[k] != 26); ++k) {
    const std::uint8_t c = file[k];
    const bool word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (word && !in_word) ++totals.COUNT;
    in_word = word;
    ++totals.COUNT2;
  }
  return totals;
}

void compare(KernelKind kind, std::span<const std::uint8_t> file,
             const std::vector<std::size_t>& reads) {
  const std::unique_ptr<Engine> engine = make_engine(kind);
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
               kernel_name(kind).data(), k, got.size(), reads.front(), file.size(),
               g.at_chunk_end.COUNT, g.at_chunk_end.COUNT2, g.chunk_ended, g.text_ended,
               w.at_chunk_end.COUNT, w.at_chunk_end.COUNT2, w.chunk_ended, w.text_ended);
  }
  const Counters totals = plain_count(file);
  const Counters& end = got.back().at_chunk_end;
  FUZZ_CHECK(end == totals,
             "%s engine totals COUNT %" PRId64 " COUNT2 %" PRId64 ", plain count %" PRId64
             " %" PRId64,
             kernel_name(kind).data(), end.COUNT, end.COUNT2, totals.COUNT, totals.COUNT2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const SplitInput input = split_input(data, size);
  for (const KernelKind kind : supported_kernels()) {
    for (const auto& split : input.splits) {
      compare(kind, input.file, split);
    }
  }
  return 0;
}
