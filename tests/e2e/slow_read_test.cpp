// A file on a slow medium (a network file system, a FUSE file whose reads take
// seconds), played by a preload library: the break key and the ending signals
// end the program at once while a read waits, on one thread and on several,
// with the terminal as found.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program.hpp"
#include "reliability.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

const std::string kSlowReadLibrary = QUIBLTON_SLOW_READ_LIBRARY;

// Far longer than the program may take to end: a program that waits for the
// read to end fails the deadline below by seconds.
constexpr int kReadMilliseconds = 8000;
constexpr Clock::duration kEndDeadline = 2s;

// The program on `name` in `dir`, every read of which waits; `mark` appears
// once the first read waits.
SessionOptions on_a_slow_medium(const TempDir& dir, const std::string& name,
                                const std::filesystem::path& mark, bool threads) {
  SessionOptions options =
      threads ? on_two_processors(dir.path(), {name}) : program_in(dir.path(), {name});
  options.environment.push_back("LD_PRELOAD=" + kSlowReadLibrary);
  options.environment.push_back("QUIBLTON_SLOW_READ=" +
                                std::filesystem::canonical(dir.path() / name).string());
  options.environment.push_back("QUIBLTON_SLOW_READ_MS=" + std::to_string(kReadMilliseconds));
  options.environment.push_back("QUIBLTON_SLOW_READ_MARK=" + mark.string());
  // The sanitizers' runtime must otherwise come first among the libraries.
  options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return options;
}

struct Ending {
  const char* label;
  bool break_key;  // else SIGTERM
};

void ends_at_once_while_a_read_waits(bool threads) {
  const Ending endings[] = {{"the break key", true}, {"SIGTERM", false}};
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.label);
    TempDir dir;
    if (threads) {
      sparse_file(dir);
    } else {
      dir.write("sparse", "one two three\r\n");
    }
    const std::filesystem::path mark = dir.path() / "read-waits";
    TerminalSession session(on_a_slow_medium(dir, "sparse", mark, threads));
    ASSERT_TRUE(session.wait_for_row(1, kTitleRow));
    ASSERT_TRUE(session.wait_for([&] { return std::filesystem::exists(mark); }, "a read waiting"));
    ASSERT_TRUE(wait_for_keys_taken(session));
    if (ending.break_key) {
      session.send("\x03");
    } else {
      ASSERT_TRUE(session.signal(SIGTERM));
    }
    const ExitStatus status = session.wait_exit(kEndDeadline);
    if (ending.break_key) {
      EXPECT_EQ(status, ExitStatus::code(255)) << session.screen();
      EXPECT_EQ(occurrences(session.raw(), "^C"), 1) << session.screen();
      // No block yet: the first read has not ended.
      EXPECT_EQ(session.row(2), "^C") << session.screen();
    } else {
      EXPECT_EQ(status, ExitStatus::signal(SIGTERM)) << session.screen();
    }
    EXPECT_TRUE(settings_restored(session));
  }
}

class SlowReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSlowReadLibrary.empty()) GTEST_SKIP() << "no preload library for this machine's programs";
  }
};

TEST_F(SlowReadTest, TheBreakKeyAndSigtermEndACountOnOneThreadWhileAReadWaits) {
  ends_at_once_while_a_read_waits(false);
}

TEST_F(SlowReadTest, TheBreakKeyAndSigtermEndACountOnThreadsWhileAReadWaits) {
  if (!two_processors()) GTEST_SKIP() << "one processor: every file is read on one thread";
  ends_at_once_while_a_read_waits(true);
}

}  // namespace
}  // namespace quiblton::e2e
