// The watchdog of the count tests: a count that still reads is slow, not
// hung; one that has read nothing for the deadline hangs, and says where it
// stood.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "counting/dispatch.hpp"
#include "reading/count.hpp"
#include "reading/count_fixture.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"
#include "system/posix/system.hpp"
#include "system/text_file.hpp"

namespace quiblton::run::testing {
namespace {

// The watchdog looks at the progress a few times a deadline: while what it
// returns changes, the deadline starts again, however long that goes on;
// once it has stopped changing for the deadline, the test program ends with
// the message. Here it changes at each of the first 60 looks, three
// deadlines' worth, so the message comes after the 60th at the earliest.
TEST(CountWatchdog, ProgressPutsOffTheHangUntilItStops) {
  static constexpr std::uint64_t kChanging = 60;
  const test_support::ChildResult child = test_support::run_in_child([] {
    static std::atomic<std::uint64_t> looks{0};
    const test_support::Watchdog watchdog(
        std::chrono::milliseconds(100), [] { return std::min(++looks, kChanging); },
        [] { return "after " + std::to_string(looks.load()) + " looks"; }, stdout);
    // Until the watchdog ends the program.
    std::this_thread::sleep_for(test_support::kDefaultDeadline);
    std::_Exit(2);
  });
  ASSERT_EQ(child.exit_code, EXIT_FAILURE) << child.out;
  ASSERT_EQ(child.out.rfind("HUNG: after ", 0), 0U) << child.out;
  EXPECT_GT(std::stoull(child.out.substr(12)), kChanging) << child.out;
}

// A count whose reads stop hangs a deadline after its last read, and says
// where it stood: the reads made and how far they went, and what the main
// thread was doing. One thread in regions of 4096 bytes; its fourth read
// never ends (but at the test's deadline).
TEST(CountWatchdog, ACountWhoseReadsStopHangsAndSaysWhereItStood) {
  const test_support::TempDir dir;
  const std::filesystem::path path = dir.write("text", repeat("alpha beta\r\n", 4000));
  const test_support::ChildResult child = test_support::run_in_child([&] {
    system::SystemCalls calls = system::real_system_calls();
    calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) {
      if (offset >= 3 * 4096) std::this_thread::sleep_for(test_support::kDefaultDeadline);
      return system::real_system_calls().pread(fd, buffer, size, offset);
    };
    system::replace_system_calls(calls);
    system::TextFile file;
    if (!file.open(path.string())) std::_Exit(1);
    file.size();
    Recorder display(kTotalsOnly);
    const WatchedCount watched("the held count", display.polls, stdout, kCountDeadline / 5);
    count_in_parallel(file, 1, 4096, counting::kernel(counting::chosen_kernel()), display);
    std::_Exit(2);
  });
  EXPECT_EQ(child.exit_code, EXIT_FAILURE);
  EXPECT_EQ(child.out.rfind("HUNG: the held count read nothing for 2000 ms: 3 reads had given "
                            "12288 bytes, the furthest to byte 12288; the main thread polled ",
                            0),
            0U)
      << child.out;
  EXPECT_NE(child.out.find("it waits for a region that never comes"), std::string::npos)
      << child.out;
}

}  // namespace
}  // namespace quiblton::run::testing
