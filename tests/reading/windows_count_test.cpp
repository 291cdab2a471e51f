// The count loops over the Windows layer, run under wine in CI: a ReadFile
// that gives fewer bytes than asked is no end of the file, in the one-thread
// loop and at the threads' offsets; the read after it goes on from there, and
// its failure is reported where a reading in order meets it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "counting/dispatch.hpp"
#include "reading/count.hpp"
#include "support/deadline.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"
#include "system/failure.hpp"
#include "system/text_file.hpp"
#include "system/windows/system.hpp"

namespace quiblton::run {
namespace {

namespace win = system::win;

class NoDisplay final : public Display {
 public:
  bool live() const override { return false; }
  bool due() override { return false; }
  void draw(const counting::Counters& counters) override { last = counters; }
  void poll() override {}
  counting::Counters last;
};

// Every read that starts at `short_at` gives `short_length` bytes; one that
// starts where that one stopped fails with `error_after` (0: it goes on).
namespace fault {
std::atomic<std::int64_t> short_at{-1};
DWORD short_length = 0;
DWORD error_after = 0;
std::atomic<std::int64_t> position{0};  // of the reads in order
}  // namespace fault

win::SystemCalls short_reads() {
  win::SystemCalls calls = win::real_system_calls();
  calls.read_file = [](HANDLE file, LPVOID buffer, DWORD size, LPDWORD read,
                       LPOVERLAPPED overlapped) -> BOOL {
    const std::int64_t at =
        overlapped != nullptr
            ? static_cast<std::int64_t>((std::uint64_t{overlapped->OffsetHigh} << 32) |
                                        overlapped->Offset)
            : fault::position.load();
    if (at == fault::short_at + fault::short_length && fault::error_after != 0) {
      SetLastError(fault::error_after);
      return FALSE;
    }
    if (at == fault::short_at) size = std::min(size, fault::short_length);
    const BOOL done = win::real_system_calls().read_file(file, buffer, size, read, overlapped);
    if (done && overlapped == nullptr) fault::position += *read;
    return done;
  };
  return calls;
}

struct Row {
  const char* label;
  int threads;  // 0: the one-thread loop
  std::int64_t short_at;
  DWORD error_after;
};

TEST(WindowsCount, AShortReadIsReadOnAndAFailureAfterItIsReported) {
  const test_support::TempDir dir;
  const std::filesystem::path path = dir.path() / "text.txt";
  const std::string line = "alpha beta\r\n";
  std::string text;
  while (text.size() < 20 * 4096) text += line;
  std::ofstream(path, std::ios::binary) << text;
  const std::int64_t words = static_cast<std::int64_t>(text.size() / line.size() * 2);
  const Row rows[] = {
      {"in order, goes on", 0, 0, 0},
      {"in order, fails after", 0, 0, ERROR_CRC},
      {"regions, goes on", 3, 5 * 4096, 0},
      {"regions, fails after", 3, 5 * 4096, ERROR_CRC},
      {"regions, fails after the first", 3, 0, ERROR_NOT_READY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fault::short_at = row.short_at;
    fault::short_length = 1000;
    fault::error_after = row.error_after;
    fault::position = 0;
    const win::ScopedSystemCalls seam(short_reads());
    system::TextFile file;
    ASSERT_TRUE(file.open(win::to_utf8(path.wstring())));
    ASSERT_EQ(file.size().bytes, static_cast<std::int64_t>(text.size()));
    NoDisplay display;
    // A count that hangs (threads that wait for each other for ever) ends the
    // test program in seconds, saying which.
    const test_support::Watchdog watchdog(test_support::kDefaultDeadline,
                                          [&] { return std::string("the count ") + row.label; });
    CountResult result;
    if (row.threads == 0) {
      const auto engine = counting::make_engine();
      result = count_in_order(file, *engine, display);
    } else {
      result = count_in_parallel(file, row.threads, 4096,
                                 counting::kernel(counting::chosen_kernel()), display);
    }
    file.close();
    if (row.error_after == 0) {
      ASSERT_FALSE(result.failure.has_value());
      EXPECT_EQ(result.totals.COUNT, words);
      EXPECT_EQ(result.totals.COUNT2, static_cast<std::int64_t>(text.size()));
      continue;
    }
    ASSERT_TRUE(result.failure.has_value()) << "a failure taken for the end of the file";
    EXPECT_EQ(result.failure->system_code, static_cast<system::SystemCode>(row.error_after));
    // The short read came first: the failure is a later read's.
    EXPECT_EQ(result.failure->where.offset, system::kEndOfTextTest.offset);
  }
}

}  // namespace
}  // namespace quiblton::run
