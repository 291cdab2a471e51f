// What the reading threads take from the system: the processors of the
// affinity mask, every signal blocked in the threads started meanwhile, and
// a thread that runs on unjoined.
#include "system/threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "support/deadline.hpp"
#include "support/watchdog.hpp"

namespace quiblton::system {
namespace {

// The mask of this thread, which sched_getaffinity(0) reads, narrowed to its
// first processor: what taskset -c or a container's limit does.
TEST(UsableProcessorsTest, CountsTheAffinityMaskNotTheMachine) {
  cpu_set_t found;
  CPU_ZERO(&found);
  ASSERT_EQ(sched_getaffinity(0, sizeof found, &found), 0);
  EXPECT_EQ(usable_processors(), CPU_COUNT(&found));
  cpu_set_t one;
  CPU_ZERO(&one);
  for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE}; ++cpu) {
    if (CPU_ISSET(cpu, &found)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_processors(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof found, &found), 0);
}

sigset_t mask_of_this_thread() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

TEST(SignalsBlockedTest, ThreadsStartedMeanwhileBlockEverySignalAndTheStarterGetsItsMaskBack) {
  const sigset_t before = mask_of_this_thread();
  ASSERT_FALSE(sigismember(&before, SIGINT));
  sigset_t in_thread;
  {
    const SignalsBlocked blocked;
    std::thread thread([&] { in_thread = mask_of_this_thread(); });
    thread.join();
  }
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE, SIGUSR1, SIGALRM}) {
    EXPECT_TRUE(sigismember(&in_thread, signal_number)) << "signal " << signal_number;
  }
  const sigset_t after = mask_of_this_thread();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    EXPECT_EQ(sigismember(&after, signal_number), sigismember(&before, signal_number))
        << "signal " << signal_number;
  }
}

// The thread that takes the signals aside runs until the program ends: its
// Thread, detached, is destroyed without waiting for it.
TEST(ThreadTest, ADetachedThreadRunsOnWithoutAJoin) {
  // 1 once the body runs, 2 when the test lets it end, 3 once it has.
  static std::atomic<std::uint32_t> stage{0};
  static Thread thread;
  ASSERT_TRUE(thread.start(
      [](void*) {
        stage = 1;
        wake_all(stage);
        while (stage.load() == 1) wait_while(stage, 1);
        stage = 3;
        wake_all(stage);
      },
      nullptr));
  while (stage.load() == 0) wait_while(stage, 0);
  thread.detach();
  {
    const test_support::Watchdog watchdog(test_support::kDefaultDeadline,
                                          [] { return "the join of a detached thread"; });
    thread.join();
  }
  stage = 2;
  wake_all(stage);
  while (stage.load() == 2) wait_while(stage, 2);
  EXPECT_EQ(stage.load(), 3u);
}

}  // namespace
}  // namespace quiblton::system
