#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quiblton::test_support {

// Watches something a test waits for that may hang, such as a count whose
// threads wait for each other: once the deadline passes before the watchdog
// is destroyed, the test program ends at once with a message saying what
// hung, in seconds, not at ctest's timeout, which names nothing. `describe`
// gives the message; it runs on the watchdog's own thread. It goes to
// standard error, or to `to`.
class Watchdog {
 public:
  Watchdog(std::chrono::steady_clock::duration deadline, std::function<std::string()> describe,
           std::FILE* to = stderr)
      : thread_([this, deadline, describe = std::move(describe), to] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, deadline, [this] { return done_; })) return;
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
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: it uses the others
};

}  // namespace quiblton::test_support
