#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quiblton::test_support {

// Watches something a test waits for that may hang, such as a count whose
// threads wait for each other: once it has made no progress for the
// deadline, the test program ends at once with a message saying where it
// stood, in seconds, not at ctest's timeout, which names nothing. Progress is
// a change in what `progress` returns, looked at a few times a deadline; a
// watchdog without it counts the deadline from its start. `describe` gives
// the message; both run on the watchdog's own thread. It goes to standard
// error, or to `to`.
class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;
  using Progress = std::function<std::uint64_t()>;

  Watchdog(Clock::duration deadline, std::function<std::string()> describe, std::FILE* to = stderr)
      : Watchdog(deadline, nullptr, std::move(describe), to) {}
  Watchdog(Clock::duration deadline, Progress progress, std::function<std::string()> describe,
           std::FILE* to = stderr)
      : thread_(
            [this, deadline, progress = std::move(progress), describe = std::move(describe), to] {
              std::unique_lock lock(mutex_);
              std::uint64_t seen = progress ? progress() : 0;
              Clock::time_point since = Clock::now();
              for (;;) {
                if (ended_.wait_for(lock, deadline / kLooks, [this] { return done_; })) return;
                const Clock::time_point now = Clock::now();
                const std::uint64_t made = progress ? progress() : 0;
                if (made != seen) {
                  seen = made;
                  since = now;
                } else if (now - since >= deadline) {
                  break;
                }
              }
              const std::string message = "HUNG: " + describe() + "\n";
              std::fputs(message.c_str(), to);
              std::fflush(to);
              std::_Exit(EXIT_FAILURE);
            }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }

 private:
  // How often a deadline the progress is looked at.
  static constexpr int kLooks = 20;

  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: it uses the others
};

}  // namespace quiblton::test_support
