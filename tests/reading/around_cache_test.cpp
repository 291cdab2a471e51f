// A file read around the page cache: which files are, what the cache holds
// whole is read from it and the rest around it, and where the file system or
// the kernel refuses, the count goes on through the cache.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "counting/dispatch.hpp"
#include "reading/count.hpp"
#include "reading/count_fixture.hpp"
#include "reading/read_faults.hpp"
#include "system/page_buffer.hpp"

namespace quiblton::run::testing {
namespace {

// A file read around the page cache: a region the cache held whole when the
// count began is read from it, every other one around it, a part in the cache
// included, and the tail as the file system gives it; what the readahead of
// the reads through the cache brings in is read around it too, or it would
// bring in the next regions, and so on to the end. The count is that of the
// text either way.
TEST_F(ReadingFaultTest, AroundTheCacheWhatItHoldsWholeIsReadFromIt) {
  constexpr std::size_t kBig = 4 * around::kPage;  // a region of 4 pages
  const std::string text = repeat("alpha beta\r\n", 24 * kBig / 12) + "tail";
  const auto pages = static_cast<std::int64_t>((text.size() + around::kPage - 1) / around::kPage);
  struct Row {
    const char* label;
    std::function<bool(std::int64_t page)> in_cache;
  };
  const Row rows[] = {
      {"nothing in the cache", nullptr},
      {"everything", [](std::int64_t) { return true; }},
      {"every other region", [](std::int64_t page) { return page / 4 % 2 == 0; }},
      {"the first page of every region", [](std::int64_t page) { return page % 4 == 0; }},
      {"all but one page of every region", [](std::int64_t page) { return page % 4 != 3; }},
      {"the last regions", [](std::int64_t page) { return page >= 80; }},
  };
  const std::filesystem::path path = write(text);
  // With huge pages too, where this machine gives them.
  std::vector<Reading> readings{Reading::around_cache_in_small_pages};
  if (std::uint8_t* huge = system::allocate_huge_page_buffer(system::kHugePageSize)) {
    system::free_page_buffer(huge);
    readings.push_back(Reading::around_cache);
  }
  struct Way {
    Reading reading;
    bool read_ahead;
  };
  std::vector<Way> ways{{Reading::around_cache_in_small_pages, false},
                        {Reading::around_cache_in_small_pages, true}};
  for (const Reading reading : readings) {
    if (reading == Reading::around_cache) ways.push_back({reading, true});
  }
  for (const Row& row : rows) {
    for (const auto [reading, read_ahead] : ways) {
      for (const int threads : {1, 3, 7}) {
        SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads" +
                     (reading == Reading::around_cache ? ", huge pages" : "") +
                     (read_ahead ? ", with readahead" : ""));
        around::reset();
        around::in_cache = row.in_cache;
        around::read_ahead = read_ahead;
        expect_slot_engine_counts(
            text, count_file(path, threads, kBig, counting::kernel(counting::chosen_kernel()),
                             kEveryChunkEnd, reading));
        EXPECT_EQ(around::misaligned.load(), 0) << "a direct read O_DIRECT refuses";
        ASSERT_EQ(static_cast<std::int64_t>(around::how.size()), pages);
        for (std::int64_t page = 0; page < pages; ++page) {
          const std::int64_t first = page / 4 * 4;
          bool whole = true;
          for (std::int64_t k = first; k < first + 4; ++k) {
            whole = whole && k < pages && row.in_cache && row.in_cache(k);
          }
          EXPECT_EQ(around::how[static_cast<std::size_t>(page)], whole ? 'c' : 'd')
              << "page " << page;
        }
      }
    }
  }
}

// Where the file system refuses reads around the cache, or the kernel does
// not tell what the cache holds, the count goes on through the cache, with
// the same counts.
TEST_F(ReadingFaultTest, AroundTheCacheRefusedTheCountGoesOnThroughIt) {
  constexpr std::size_t kBig = 4 * around::kPage;
  const std::string text = repeat("alpha beta\r\n", 12 * kBig / 12) + "tail";
  const std::size_t last_page = text.size() / around::kPage;
  enum class Refusal { open, reads, end, no_cachestat, not_told };
  struct Row {
    const char* label;
    Refusal refusal;
  };
  const Row rows[] = {
      {"the direct descriptor refused", Refusal::open},
      {"every direct read refused", Refusal::reads},
      {"a direct read past the end refused", Refusal::end},
      {"no cachestat: mincore on a mapping", Refusal::no_cachestat},
      {"cachestat not telling this reader", Refusal::not_told},
  };
  const std::filesystem::path path = write(text);
  for (const Row& row : rows) {
    for (const int threads : {1, 3, 7}) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads");
      around::reset();
      around::open_refused = row.refusal == Refusal::open;
      around::reads_refused = row.refusal == Refusal::reads;
      around::end_refused = row.refusal == Refusal::end;
      around::cachestat_errno = row.refusal == Refusal::no_cachestat ? ENOSYS
                                : row.refusal == Refusal::not_told   ? EPERM
                                                                     : 0;
      expect_slot_engine_counts(
          text, count_file(path, threads, kBig, counting::kernel(counting::chosen_kernel()),
                           kEveryChunkEnd, Reading::around_cache_in_small_pages));
      const std::string how(around::how.begin(), around::how.end());
      switch (row.refusal) {
        case Refusal::open:
        case Refusal::reads:
        case Refusal::not_told:
          EXPECT_EQ(how.find_first_not_of('c'), std::string::npos) << how;
          break;
        case Refusal::end:
          // The tail through the cache; before it, around the cache until
          // the refusal.
          ASSERT_EQ(how.size(), last_page + 1);
          EXPECT_EQ(how.back(), 'c') << how;
          if (threads == 1) {
            EXPECT_EQ(how.substr(0, how.size() - 1).find_first_not_of('d'), std::string::npos)
                << how;
          }
          break;
        case Refusal::no_cachestat:
          // Whatever this machine's cache holds of the file: exact.
          break;
      }
    }
  }
}

// Larger than half the memory available: read around the cache. Not known:
// through it.
TEST(TooBigForCache, IsLargerThanHalfTheMemoryAvailable) {
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  struct Row {
    std::int64_t size;
    std::optional<std::int64_t> available;
    bool too_big;
  };
  const Row rows[] = {
      {13 * kGiB, 22 * kGiB, true},     {11 * kGiB, 22 * kGiB, false}, {kGiB, 2 * kGiB, false},
      {kGiB + 1, 2 * kGiB, true},       {kGiB, 2 * kGiB + 1, false},   {16 << 20, 0, true},
      {13 * kGiB, std::nullopt, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(too_big_for_cache(row.size, row.available), row.too_big)
        << row.size << " bytes, " << row.available.value_or(-1) << " available";
  }
}

}  // namespace
}  // namespace quiblton::run::testing
