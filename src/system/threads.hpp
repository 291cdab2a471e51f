#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "system/native.hpp"  // SignalMask, NativeThread

// What the program's threads (the readers of the file, the one that takes
// the signals aside) need from the system.
namespace quiblton::system {

// The processors this process may run on: its affinity mask, so that taskset
// and the limits of a container hold. At least 1.
int usable_processors();

// While it lives, the calling thread blocks every signal, and threads it
// starts meanwhile inherit that: the signals stay the main thread's, whose
// handlers and safe points act on them. Windows has no signals to block: the
// console's control handler runs on a thread of its own and only sets a flag.
class SignalsBlocked {
 public:
  SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  ~SignalsBlocked();

 private:
  SignalMask saved_;  // the mask it replaced
};

// A thread that runs body(context) until joined. Unlike std::thread it
// takes nothing from the heap, so the thread itself never frees memory: with
// glibc the first free on a thread sets up a heap of its own for it, three
// calls that change the address space and hold up every thread in a page
// fault meanwhile. Its stack is small: what the program's threads need.
class Thread {
 public:
  static constexpr std::size_t kStackSize = std::size_t{1} << 20;

  using Body = void (*)(void* context);
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins a thread still running.
  ~Thread() { join(); }

  // False when the system has no thread to give; nothing was started then.
  // The thread is given this object: it stays where it is until joined.
  bool start(Body body, void* context);
  // Waits for the body to return; nothing when none was started.
  void join();
  // Lets the thread run on, never joined: for one that runs until the
  // program ends, which a join would wait for for ever. The object still
  // stays where it is.
  void detach();

 private:
  Body body_ = nullptr;
  void* context_ = nullptr;
  NativeThread native_{};
  bool running_ = false;
};

// Sleeps while `word` holds `old`: returns once it has changed and
// wake_all() was called after the change, or at times spuriously. Not
// std::atomic::wait, which on Windows (no futex in the C++ library there)
// loads the word and then sleeps under a lock the waker does not take, so a
// wake-up between the two is lost and the thread sleeps for ever.
void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t old);
// Wakes every thread that waits in wait_while() on `word`.
void wake_all(std::atomic<std::uint32_t>& word);

}  // namespace quiblton::system
