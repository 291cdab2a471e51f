// The count against the slot engine, in order on one thread and in regions
// on 1, 2, 3 and 7 threads, with regions small enough that every edge of the
// pieces, chunks and words falls on a region boundary somewhere: the table of
// cases with every kernel, and generated texts. Every drawn block is a real
// chunk end, the first the first one, the last the totals.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "counting/dispatch.hpp"
#include "counting/engine_cases.hpp"
#include "counting/text_rules.hpp"
#include "kernels/kernels_under_test.hpp"
#include "reading/count_fixture.hpp"

namespace quiblton::run::testing {
namespace {

using counting::testing::engine_cases;
using counting::testing::hex;

constexpr int kThreads[] = {0, 1, 2, 3, 7};
constexpr std::size_t kTableRegions[] = {1, 2, 7, 253, 254, 4096};
constexpr std::size_t kGeneratedRegions[] = {999, 4096, 65537};

// The sizes of region a count of `threads` is made in: in order (0 threads)
// there are no regions, and one count is all there is to make.
std::span<const std::size_t> regions_for(int threads, std::span<const std::size_t> regions) {
  return threads == 0 ? regions.first(1) : regions;
}

std::string in_regions(int threads, std::size_t region) {
  return threads == 0 ? std::string("in order")
                      : std::to_string(threads) + " threads, regions of " + std::to_string(region);
}

// On a terminal, in regions shorter than a piece, nearly every region is
// handed from one thread to another once the first block is drawn: it keeps
// its bytes for the next block, and its thread waits for the one spare
// buffer, milliseconds apiece on a loaded machine, and on one thread every
// read waits for the main thread. So there the count runs on 2, 3 and 7
// threads, and in regions of 1 and 2 bytes only over texts of a few hundred
// characters, which meet every region boundary with words, CRs, 26s and the
// pieces and chunks of CRs; the longer texts' cuts of 253 characters meet
// boundaries in regions of 7, 253 and 254 bytes.
bool handed_off_too_often(int threads, std::size_t region,
                          const counting::testing::EngineCase& row) {
  constexpr std::size_t kShortRegion = 2;
  constexpr std::int64_t kLongestTextInShortRegions = 320;
  if (threads == 0 || region >= std::size_t{counting::kPieceLength}) return false;
  return threads == 1 ||
         (region <= kShortRegion && row.expected.COUNT2 > kLongestTextInShortRegions);
}

// With every kernel that runs here, natively or emulated: a test each, so
// that each has its own time under an emulator.
class CountWithEveryKernel
    : public ReadingCountTest,
      public ::testing::WithParamInterface<counting::testing::KernelUnderTest> {};

TEST_P(CountWithEveryKernel, TheTableOfCasesInRegionsOfEverySize) {
  const counting::testing::KernelUnderTest& k = GetParam();
  if (!k.runs) GTEST_SKIP() << k.label << " runs neither natively nor emulated here";
  for (const auto& row : engine_cases()) {
    const std::filesystem::path path = write(row.text);
    for (const int threads : kThreads) {
      for (const std::size_t region : regions_for(threads, kTableRegions)) {
        SCOPED_TRACE(row.name + ", " + in_regions(threads, region) + ": " + hex(row.text));
        if (!handed_off_too_often(threads, region, row)) {
          const Count count = count_file(path, threads, region, *k.kernel);
          expect_counts(row.text, threads, count);
          EXPECT_EQ(count.result.totals, row.expected);
        }
        if (threads <= 1 || threads == 3) {
          const Count plain = count_file(path, threads, region, *k.kernel, kTotalsOnly);
          expect_totals_only(row.text, plain);
          EXPECT_EQ(plain.result.totals, row.expected);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Built, CountWithEveryKernel,
                         ::testing::ValuesIn(counting::testing::kernels_under_test()),
                         counting::testing::kernel_label);

// A test per seed, so that each has its own time under an emulator.
class CountGeneratedTexts : public ReadingCountTest,
                            public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(CountGeneratedTexts, InRegions) {
  const std::uint32_t seed = GetParam();
  const std::string text = generated_text(seed);
  const std::filesystem::path path = write(text);
  for (const int threads : kThreads) {
    for (const std::size_t region : regions_for(threads, kGeneratedRegions)) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + in_regions(threads, region));
      expect_counts(text, threads, count_file(path, threads, region));
      const counting::Kernel& kernel = counting::kernel(counting::chosen_kernel());
      expect_totals_only(text, count_file(path, threads, region, kernel, kTotalsOnly));
      // Blocks only now and then: a region whose chunk end is not drawn
      // still counts the pieces for the next one that is.
      expect_slot_engine_counts(text, count_file(path, threads, region, kernel, Shown{true, 3}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CountGeneratedTexts, ::testing::Range<std::uint32_t>(1, 13));

// A ninth piece ending on the text's last byte is a chunk end there and the
// totals at once: drawn once, at the end, however the regions fall.
TEST_F(ReadingCountTest, AChunkEndOnTheLastByteDrawsTheTotalsOnce) {
  const std::string text = repeat("ab\r", 9);
  const std::filesystem::path path = write(text);
  for (const int threads : kThreads) {
    for (const std::size_t region :
         {std::size_t{1}, std::size_t{3}, std::size_t{9}, std::size_t{27}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, regions of " + std::to_string(region));
      expect_counts(text, threads, count_file(path, threads, region));
    }
  }
}

}  // namespace
}  // namespace quiblton::run::testing
