// Bytes per second of each counting engine over texts held in memory, fed in
// reads of the size the program reads the file with.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "counting/dispatch_queries.hpp"
#include "counting/region.hpp"
#include "reference/slot_engine.hpp"

namespace {

using quiblton::counting::KernelKind;

// The program reads into page-aligned buffers, so the kernels' blocks of 64
// bytes never straddle two cache lines there; nor do they here.
template <class T>
struct PageAligned {
  using value_type = T;
  static constexpr std::align_val_t kPage{4096};
  PageAligned() = default;
  template <class U>
  explicit PageAligned(const PageAligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kPage)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kPage); }
  bool operator==(const PageAligned&) const = default;
};
using Bytes = std::vector<std::uint8_t, PageAligned<std::uint8_t>>;

constexpr std::size_t kTextSize = std::size_t{4} << 20;
constexpr std::size_t kReadSize = std::size_t{256} << 10;

std::string prose_word(std::mt19937& rng) {
  static const char* const kWords[] = {
      "the",    "of",    "and",     "to",       "a",        "in",   "that",  "is",
      "was",    "he",    "for",     "it",       "with",     "as",   "his",   "on",
      "be",     "at",    "by",      "I",        "counting", "word", "file",  "chunk",
      "piece",  "Line",  "reading", "terminal", "1984",     "x86",  "don't", "e.g.",
      "Street", "river", "quiet",   "morning",  "letters",  "page", "slot",  "end"};
  return kWords[rng() % (sizeof kWords / sizeof kWords[0])];
}

// Lines of 40 to 90 characters of words, blanks and some punctuation.
Bytes prose(const char* line_end) {
  std::mt19937 rng(1);
  Bytes text;
  while (text.size() < kTextSize) {
    std::string line;
    const std::size_t width = 40 + rng() % 50;
    while (line.size() < width) {
      line += prose_word(rng);
      line += (rng() % 9 == 0) ? ", " : " ";
    }
    line.back() = '.';
    line += line_end;
    text.insert(text.end(), line.begin(), line.end());
  }
  text.resize(kTextSize);
  return text;
}

// Prose with no line ends at all: only the cuts at 253 characters make pieces.
Bytes long_lines() { return prose(" "); }

// Every byte value but the end-of-text mark, which would end the text.
Bytes random_bytes() {
  std::mt19937 rng(2);
  Bytes text(kTextSize);
  for (auto& byte : text) {
    byte = static_cast<std::uint8_t>(rng());
    if (byte == 26) byte = 27;
  }
  return text;
}

// Numbers in columns, as in a data file.
Bytes digits() {
  std::mt19937 rng(3);
  Bytes text;
  while (text.size() < kTextSize) {
    std::string line;
    for (int column = 0; column < 8; ++column) {
      line += std::to_string(rng() % 1000000);
      line += column == 7 ? "\r\n" : ",";
    }
    text.insert(text.end(), line.begin(), line.end());
  }
  text.resize(kTextSize);
  return text;
}

// The engine the program counts with (each read a region), or with
// kind == nullptr the slot engine.
void count_text(benchmark::State& state, const KernelKind* kind, const Bytes& text) {
  std::int64_t words = 0;
  for (auto _ : state) {
    auto engine = kind != nullptr ? quiblton::counting::make_engine(*kind)
                                  : quiblton::counting::make_slot_engine();
    for (std::size_t at = 0; at < text.size(); at += kReadSize) {
      const std::size_t size = std::min(kReadSize, text.size() - at);
      benchmark::DoNotOptimize(engine->feed({text.data() + at, size}));
    }
    words = engine->finish().at_chunk_end.COUNT;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["words"] = static_cast<double>(words);
}

// What a worker thread does: summarise each region of `region` bytes on its
// own, and the fold of the summaries in order. With `repeat`, the first
// region only, over and over, as it stays in the core's own cache. With
// `words_only`, the summaries of a count that draws no progress block before
// the totals (no terminal).
void summarise_text(benchmark::State& state, KernelKind kind, const Bytes& text, bool repeat,
                    bool words_only = false) {
  using namespace quiblton::counting;
  const Kernel& k = kernel(kind);
  std::int64_t words = 0;
  for (auto _ : state) {
    TextState folded;
    for (std::size_t at = 0; at < text.size(); at += kReadSize) {
      const std::size_t from = repeat ? 0 : at;
      const std::size_t size = std::min(kReadSize, text.size() - from);
      const std::span<const std::uint8_t> region(text.data() + from, size);
      folded = fold(folded, words_only ? summarise_words(k, region, from == 0)
                                       : summarise(k, region, from == 0));
    }
    words = totals(folded).COUNT;
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["words"] = static_cast<double>(words);
}

struct Text {
  const char* name;
  Bytes bytes;
};

const std::vector<Text>& texts() {
  static const std::vector<Text> all{{"prose_lf", prose("\n")},
                                     {"prose_crlf", prose("\r\n")},
                                     {"long_lines", long_lines()},
                                     {"random_bytes", random_bytes()},
                                     {"digits", digits()}};
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<KernelKind> kinds = quiblton::counting::supported_kernels();
  for (const Text& text : texts()) {
    for (const KernelKind& kind : kinds) {
      const std::string kernel(quiblton::counting::kernel_name(kind));
      benchmark::RegisterBenchmark(
          ("engine/" + kernel + "/" + text.name).c_str(),
          [&kind, &text](benchmark::State& state) { count_text(state, &kind, text.bytes); });
      benchmark::RegisterBenchmark(("summarise/" + kernel + "/" + text.name).c_str(),
                                   [kind, &text](benchmark::State& state) {
                                     summarise_text(state, kind, text.bytes, false);
                                   });
      benchmark::RegisterBenchmark(("summarise_cached/" + kernel + "/" + text.name).c_str(),
                                   [kind, &text](benchmark::State& state) {
                                     summarise_text(state, kind, text.bytes, true);
                                   });
      benchmark::RegisterBenchmark(("words_cached/" + kernel + "/" + text.name).c_str(),
                                   [kind, &text](benchmark::State& state) {
                                     summarise_text(state, kind, text.bytes, true, true);
                                   });
    }
    benchmark::RegisterBenchmark(
        ("engine/slot/" + std::string(text.name)).c_str(),
        [&text](benchmark::State& state) { count_text(state, nullptr, text.bytes); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
