#include "system/threads.hpp"

#include <windows.h>

#include <bit>

namespace quiblton::system {

// The process's affinity mask, as on POSIX. Past 64 processors Windows
// splits them into groups and a process starts in one: the mask is that one.
int usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  const int count = std::popcount(static_cast<unsigned long long>(process));
  return count > 0 ? count : 1;
}

bool Thread::start(Body body, void* context) {
  if (running_) return false;
  body_ = body;
  context_ = context;
  const auto entry = [](void* self) -> DWORD {
    const Thread& thread = *static_cast<const Thread*>(self);
    thread.body_(thread.context_);
    return 0;
  };
  native_ =
      CreateThread(nullptr, kStackSize, entry, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  running_ = native_ != nullptr;
  return running_;
}

void Thread::join() {
  if (!running_) return;
  WaitForSingleObject(native_, INFINITE);
  CloseHandle(native_);
  running_ = false;
}

void Thread::detach() {
  if (!running_) return;
  CloseHandle(native_);
  running_ = false;
}

SignalsBlocked::SignalsBlocked() : saved_{} {}

SignalsBlocked::~SignalsBlocked() = default;

// WaitOnAddress compares and sleeps as one step, as a futex does.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void wait_while(const std::atomic<std::uint32_t>& word, std::uint32_t old) {
  while (word.load() == old) {
    WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&word), &old, sizeof old, INFINITE);
  }
}

void wake_all(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }

}  // namespace quiblton::system
