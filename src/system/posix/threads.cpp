/*
 * Wraps pthreads, the affinity mask and the signal mask. `running_` guards the thread handle:
 * start sets it only on success, and join or detach clears it, so the handle is given up once. The
 * new thread reads its body and context through the Thread pointer, so both are stored before it
 * is created.
 */
#include "system/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace quiblton::system {

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Also fails when the kernel's mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

bool Thread::start(Body body, void* context) {
  if (running_) return false;
  body_ = body;
  context_ = context;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kStackSize);
  const auto entry = [](void* self) -> void* {
    const Thread& thread = *static_cast<const Thread*>(self);
    thread.body_(thread.context_);
    return nullptr;
  };
  running_ = pthread_create(&native_, &attributes, entry, this) == 0;
  pthread_attr_destroy(&attributes);
  return running_;
}

void Thread::join() {
  if (!running_) return;
  pthread_join(native_, nullptr);
  running_ = false;
}

void Thread::detach() {
  if (!running_) return;
  pthread_detach(native_);
  running_ = false;
}

SignalsBlocked::SignalsBlocked() : saved_{} {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

// SIG_SETMASK, not SIG_UNBLOCK: signals blocked beforehand stay blocked.
SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

// Linux's futex compares and sleeps as one step.
void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t old) { word.wait(old); }

void wake_all(std::atomic<std::uint32_t>& word) { word.notify_all(); }

}  // namespace quiblton::system
