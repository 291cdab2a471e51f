// Reads that fail, come back short, or meet a file that changes: where the
// failure is reported and what is drawn before it, and the report that does
// not wait for a thread in a slow read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "counting/dispatch.hpp"
#include "reading/count.hpp"
#include "reading/count_fixture.hpp"
#include "reading/read_faults.hpp"
#include "support/child.hpp"
#include "system/failure.hpp"
#include "system/posix/system.hpp"
#include "system/text_file.hpp"

namespace quiblton::run::testing {
namespace {

// Before a failure at `failed_at`, the blocks drawn are chunk ends before it,
// in order, and the first is the first chunk end when one lies before it.
void expect_blocks_before(std::string_view text, std::size_t failed_at, const Count& count) {
  const counting::testing::EngineRun reference = slot_engine_run(text);
  std::vector<Counters> before;
  for (const Counters& c : reference.chunk_ends) {
    if (static_cast<std::size_t>(c.COUNT2) < failed_at) before.push_back(c);
  }
  if (before.empty()) {
    EXPECT_TRUE(count.drawn.empty()) << "a block before any chunk end: " << count.drawn.front();
    return;
  }
  ASSERT_FALSE(count.drawn.empty()) << "no block before the failure";
  EXPECT_EQ(count.drawn.front(), before.front()) << "the first block";
  auto at = before.begin();
  for (const Counters& drawn : count.drawn) {
    at = std::find(at, before.end(), drawn);
    ASSERT_NE(at, before.end()) << "a block at no chunk end before the failure: " << drawn;
    ++at;
  }
}

// A failed read counts where a reading in file order meets it: in region k it
// is reported, at the first read's location for region 0 and the later
// reads' otherwise, unless a byte 26 before it ended the text; then the count
// is that of the text and the failure is not reported.
TEST_F(ReadingFaultTest, AFailedReadIsReportedOnlyWhereTheTextHasNotEnded) {
  const std::string words = repeat("alpha beta\r\n", 4000);  // 48000 bytes, 12 regions
  auto with_mark = [&](std::size_t at) {
    std::string text = words;
    text[at] = '\x1a';
    return text;
  };
  struct Row {
    const char* label;
    std::string text;
    std::int64_t failing_region;
    int errno_value;
    bool reported;
  };
  const Row rows[] = {
      {"region 0", words, 0, EIO, true},
      {"region 5", words, 5, EIO, true},
      {"region 5, ENXIO", words, 5, ENXIO, true},
      {"the last region", words, 11, EIO, true},
      {"a 26 first, region 2", with_mark(0), 2, EIO, true},
      {"a 26 in region 3, region 5", with_mark(3 * kRegion + 100), 5, EIO, false},
      {"a 26 in region 5 itself", with_mark(5 * kRegion + 100), 5, EIO, true},
      {"a 26 last in region 4, region 5", with_mark(5 * kRegion - 1), 5, EIO, false},
      {"the read after a whole last region", repeat("w ", 6 * kRegion), 3, EIO, true},
      {"at the end of whole regions", repeat("w ", 6 * kRegion), 12, EIO, true},
      {"past the end", words, 12, EIO, false},
  };
  for (const Row& row : rows) {
    const std::filesystem::path path = write(row.text);
    for (const auto [reading, threads] : readings_and_threads()) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads, " +
                   name(reading));
      fault::failing_offset = static_cast<off_t>(row.failing_region * std::int64_t{kRegion});
      fault::errno_value = row.errno_value;
      const Count count = count_in_regions(path, threads, reading);
      if (!row.reported) {
        expect_slot_engine_counts(row.text, count);
        continue;
      }
      ASSERT_TRUE(count.result.failure);
      EXPECT_EQ(count.result.failure->system_code, row.errno_value);
      const system::Location where = count.result.failure->where;
      const system::Location expected =
          row.failing_region == 0 ? system::kFirstRead : system::kEndOfTextTest;
      EXPECT_EQ(where.segment, expected.segment);
      EXPECT_EQ(where.offset, expected.offset);
      expect_blocks_before(row.text, static_cast<std::size_t>(fault::failing_offset), count);
    }
  }
}

// A failure in region 1 is met by a reading in order at its second read,
// after the block of region 0: that block is drawn, then the failure
// reported.
TEST_F(ReadingFaultTest, AFailureInRegion1DrawsTheBlockOfRegion0) {
  const std::string text = repeat("alpha beta\r\n", 4000);
  const std::filesystem::path path = write(text);
  for (const auto [reading, threads] : readings_and_threads()) {
    SCOPED_TRACE(std::to_string(threads) + " threads, " + name(reading));
    fault::failing_offset = static_cast<off_t>(kRegion);
    fault::errno_value = EIO;
    const Count count = count_in_regions(path, threads, reading);
    ASSERT_TRUE(count.result.failure);
    EXPECT_EQ(count.result.failure->where.offset, system::kEndOfTextTest.offset);
    ASSERT_FALSE(count.drawn.empty());
    EXPECT_EQ(count.drawn.front(), slot_engine_run(text).chunk_ends.front());
    expect_blocks_before(text, kRegion, count);
  }
}

// Only a read of no bytes is the end of the file. A short read is read on
// from where it stopped: more bytes there are counted, and a failure there
// is reported as a later read's, even in the first region, unless a 26 in
// the bytes before it ended the text.
TEST_F(ReadingFaultTest, AShortReadIsReadOnFromWhereItStopped) {
  const std::string words = repeat("alpha beta\r\n", 4000);  // 48000 bytes, 12 regions
  std::string marked = words;
  marked[3 * kRegion + 50] = '\x1a';
  struct Row {
    const char* label;
    const std::string& text;
    std::int64_t region;
    std::size_t short_length;
    int errno_after;
    bool reported;
  };
  const Row rows[] = {
      {"region 0, then more", words, 0, 100, 0, false},
      {"region 0, then EIO", words, 0, 100, EIO, true},
      {"region 0, one byte, then EIO", words, 0, 1, EIO, true},
      {"region 5, then more", words, 5, 1000, 0, false},
      {"region 5, then EIO", words, 5, 1000, EIO, true},
      {"region 5, then ENXIO", words, 5, 4095, ENXIO, true},
      {"the last region, then more", words, 11, 10, 0, false},
      {"the last region, then EIO", words, 11, 10, EIO, true},
      {"a 26 before the stop, then EIO", marked, 3, 100, EIO, false},
      {"a 26 after the stop, then EIO", marked, 3, 40, EIO, true},
  };
  for (const Row& row : rows) {
    const std::filesystem::path path = write(row.text);
    for (const auto [reading, threads] : readings_and_threads()) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads, " +
                   name(reading));
      fault::short_offset = static_cast<off_t>(row.region * std::int64_t{kRegion});
      fault::short_length = row.short_length;
      fault::errno_after_short = row.errno_after;
      const Count count = count_in_regions(path, threads, reading);
      if (!row.reported) {
        expect_slot_engine_counts(row.text, count);
        continue;
      }
      ASSERT_TRUE(count.result.failure) << "a failure taken for the end of the file";
      EXPECT_EQ(count.result.failure->system_code, row.errno_after);
      EXPECT_EQ(count.result.failure->where.offset, system::kEndOfTextTest.offset);
      expect_blocks_before(row.text,
                           static_cast<std::size_t>(fault::short_offset) + row.short_length, count);
    }
  }
}

// The file is cut short or grows before the first read goes through: the
// count is that of the text as read, in order; the size stays what it was.
TEST_F(ReadingFaultTest, AFileCutShortOrGrownIsCountedAsRead) {
  const std::string text = repeat("alpha beta\r\n", 4000);  // 48000 bytes
  const std::string more = repeat("gamma\r\n", 3000);
  struct Row {
    const char* label;
    std::size_t cut;  // the new length, or 0 to grow by `more`
    std::string read;
  };
  const Row rows[] = {
      {"cut inside a region", 20000, text.substr(0, 20000)},
      {"cut at a region boundary", 5 * kRegion, text.substr(0, 5 * kRegion)},
      {"cut to one byte", 1, text.substr(0, 1)},
      {"grown", 0, text + more},
  };
  for (const Row& row : rows) {
    const std::filesystem::path path = write(text);
    for (const auto [reading, threads] : readings_and_threads()) {
      SCOPED_TRACE(std::string(row.label) + ", " + std::to_string(threads) + " threads, " +
                   name(reading));
      write(text);
      fault::change = [&] {
        if (row.cut > 0) {
          std::filesystem::resize_file(path, row.cut);
        } else {
          const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
          ::close(fd);
        }
      };
      expect_slot_engine_counts(row.read, count_in_regions(path, threads, reading));
    }
  }
}

// Cut short while the threads read, at a moment left to the threads: the
// count is that of the text up to where it was read, never less than what
// was left.
TEST_F(ReadingFaultTest, AFileCutShortWhileTheThreadsReadIsCountedUpToWhereItWasRead) {
  const std::string text = repeat("alpha beta\r\n", 20000);  // 240000 bytes
  constexpr std::size_t kLeft = 100000;
  const std::filesystem::path path = write(text);
  for (int round = 0; round < 40; ++round) {
    const Reading reading = kReadings[round % 2];
    SCOPED_TRACE(name(reading));
    write(text);
    // The change waits for the twentieth read, which any thread may make.
    std::atomic<int> calls{0};
    system::SystemCalls calls_with_cut = system::system_calls();
    static std::atomic<int>* counter = nullptr;
    static const std::filesystem::path* cut_path = nullptr;
    counter = &calls;
    cut_path = &path;
    calls_with_cut.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
      if (++*counter == 20) std::filesystem::resize_file(*cut_path, kLeft);
      return system::real_system_calls().pread(fd, buffer, size, offset);
    };
    const system::ScopedSystemCalls cut(calls_with_cut);
    const Count count = count_in_regions(path, 7, reading);
    ASSERT_FALSE(count.result.failure);
    const auto read = static_cast<std::size_t>(count.result.totals.COUNT2);
    ASSERT_GE(read, kLeft);
    ASSERT_LE(read, text.size());
    expect_slot_engine_counts(text.substr(0, read), count);
  }
}

// A read of the threads that fails while another waits in a read a slow
// medium takes seconds to end: the failure report comes at once, not after
// the slow read (which would write "read ended" first).
TEST_F(ReadingCountTest, TheFailureReportDoesNotWaitForAThreadInASlowRead) {
  const std::filesystem::path path = write(repeat("alpha beta\r\n", 4000));
  const test_support::ChildResult child = test_support::run_in_child([&] {
    static std::atomic<bool> in_slow_read{false};
    system::SystemCalls calls = system::real_system_calls();
    calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
      if (offset == 2 * 4096) {
        in_slow_read = true;
        const timespec slow{5, 0};
        ::nanosleep(&slow, nullptr);
        system::sys::write_all(STDOUT_FILENO, "read ended\n");
      }
      if (offset == 4096) {
        // Fails once the slow read waits (or after a second, regardless).
        for (int waited = 0; !in_slow_read && waited < 1000; ++waited) ::usleep(1000);
        errno = EIO;
        return -1;
      }
      return system::real_system_calls().pread(fd, buffer, size, offset);
    };
    system::replace_system_calls(calls);
    class ReportingDisplay final : public Display {
     public:
      bool live() const override { return false; }
      bool due() override { return false; }
      void draw(const Counters& /*counters*/) override {}
      void poll() override { polls.note(); }
      void failed(const ReadFailure& failure) override {
        system::fail(system::error_number(failure.system_code), failure.where);
      }
      Polls polls;
    };
    system::TextFile file;
    if (!file.open(path.string())) std::_Exit(1);
    file.size();
    ReportingDisplay display;
    const WatchedCount watched("the count with a thread in a slow read", display.polls, stdout);
    count_in_parallel(file, 3, 4096, counting::kernel(counting::chosen_kernel()), display);
    std::_Exit(2);
  });
  EXPECT_EQ(child.exit_code, 154);
  EXPECT_EQ(child.out, "Runtime error 154 at 0001:0063.\r\n");
}

}  // namespace
}  // namespace quiblton::run::testing
