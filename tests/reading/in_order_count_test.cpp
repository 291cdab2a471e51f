// The count in order on one thread, in reads as short as a pipe's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kernels/kernels_under_test.hpp"
#include "reading/count_fixture.hpp"
#include "system/posix/system.hpp"

namespace quiblton::run::testing {
namespace {

// In order in reads of a few hundred bytes, as from a pipe. With a block
// due only at every third read, each block drawn is a chunk end and a read
// whose block is not drawn still counts its pieces for the next that is;
// without a terminal the totals alone are drawn.
TEST_F(ReadingCountTest, ShortReadsInOrderDrawTheBlockOfEachReadThatIsDue) {
  system::SystemCalls calls = system::real_system_calls();
  calls.read = [](int fd, void* buffer, std::size_t size) {
    return system::real_system_calls().read(fd, buffer, std::min<std::size_t>(size, 777));
  };
  calls.read_at_once = nullptr;
  const system::ScopedSystemCalls short_reads(calls);
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const std::string text = generated_text(seed);
    const std::filesystem::path path = write(text);
    const std::size_t chunk_ends = slot_engine_run(text).chunk_ends.size();
    for (const counting::testing::KernelUnderTest& k : counting::testing::kernels_under_test()) {
      if (!k.runs) continue;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + k.label);
      const Count sometimes = count_file(path, 0, 0, *k.kernel, Shown{true, 3});
      expect_slot_engine_counts(text, sometimes);
      if (chunk_ends >= 30) {
        EXPECT_GE(sometimes.drawn.size(), 3U) << "no block between the first and the last";
      }
      expect_totals_only(text, count_file(path, 0, 0, *k.kernel, kTotalsOnly));
    }
  }
}

}  // namespace
}  // namespace quiblton::run::testing
