#include "system/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace quiblton::system {

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

SignalsBlocked::SignalsBlocked() : saved_{} {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

// Linux's futex compares and sleeps as one step.
void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t old) { word.wait(old); }

void wake_all(std::atomic<std::uint32_t>& word) { word.notify_all(); }

}  // namespace quiblton::system
