// A regular file read in regions on several threads, on the pseudo-terminal:
// the screen of a whole count and its first block, Ctrl-Z and SIGCONT, and
// the ending signals while the threads read a big sparse file. (The break
// key's are in break_key_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program.hpp"
#include "reliability.hpp"
#include "terminal_session.hpp"

namespace quiblton::e2e {
namespace {

class ParallelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!two_processors()) GTEST_SKIP() << "one processor: every file is read on one thread";
  }
};

// The screen a whole count leaves, exactly, and its first block, which shows
// the end of the first chunk: nine lines.
TEST_F(ParallelTest, AWholeCountLeavesTheScreenOfTheCount) {
  TempDir dir;
  const std::string text = repeat("one two\r\n", 2000000);  // 18 MB: two threads
  dir.write("words", text);
  TerminalSession session(on_two_processors(dir.path(), {"words"}));
  EXPECT_EQ(session.wait_exit(), ExitStatus::code(0)) << session.screen();
  const auto size = static_cast<long long>(text.size());
  EXPECT_TRUE(shows_count_screen(session, count_screen("WORDS", size, "100.00", 4000000)));
  const std::size_t first = session.raw().find("Number of Words  : ");
  ASSERT_NE(first, std::string::npos);
  // To the CR only: wine's console sends a line end as CR CR LF.
  EXPECT_EQ(session.raw().substr(first, 22), words_row(18) + "\r") << "the first block";
  EXPECT_TRUE(settings_restored(session));
}

// Ctrl-Z stops every thread with the terminal as found; SIGCONT resumes the
// count with the program's settings, and it goes on.
TEST_F(ParallelTest, CtrlZStopsEveryThreadAndSigcontResumesTheCount) {
  TempDir dir;
  sparse_file(dir);
  TerminalSession session(on_two_processors(dir.path(), {"sparse"}));
  ASSERT_TRUE(counts_the_sparse_file_on_threads(session));
  session.send("\x1a");
  ASSERT_TRUE(session.wait_stopped()) << session.screen();
  EXPECT_TRUE(settings_restored(session)) << "while stopped";
  EXPECT_TRUE(session.wait_for(
      [&] { return thread_states(session.pid()).find_first_not_of('T') == std::string::npos; },
      "every thread stopped"))
      << thread_states(session.pid());

  session.signal(SIGCONT);
  EXPECT_TRUE(session.wait_for([&] { return (session.settings().c_lflag & ECHO) == 0; },
                               "the program's settings back after SIGCONT"));
  const std::string percent = session.row(4);
  EXPECT_TRUE(session.wait_for([&] { return session.row(4) != percent; }, "the count going on"));
  session.signal(SIGTERM);
  EXPECT_EQ(session.wait_exit(), ExitStatus::signal(SIGTERM)) << session.screen();
  EXPECT_TRUE(settings_restored(session));
}

// SIGTERM, SIGHUP and SIGQUIT end the program as the signal does, threads and
// all, with the terminal as found.
TEST_F(ParallelTest, EndingSignalsEndTheCount) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
    TempDir dir;
    sparse_file(dir);
    TerminalSession session(on_two_processors(dir.path(), {"sparse"}));
    ASSERT_TRUE(counts_the_sparse_file_on_threads(session));
    session.signal(signal_number);
    EXPECT_EQ(session.wait_exit(), ExitStatus::signal(signal_number)) << session.screen();
    EXPECT_EQ(occurrences(session.raw(), "^C"), 0) << session.screen();
    EXPECT_TRUE(settings_restored(session)) << "signal " << signal_number;
  }
}

}  // namespace
}  // namespace quiblton::e2e
