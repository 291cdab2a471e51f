// The readers' wait for a word to change: a wake-up that comes between the
// look at the word and the sleep must not be lost, or a reader sleeps for
// ever while the count waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "system/threads.hpp"

namespace quiblton::system {
namespace {

// Two threads hand a turn back and forth through one word, each sleeping
// until the other has moved it: every hand-off is a look, then a sleep that
// races the other's change and wake-up. A lost one leaves both asleep.
TEST(WaitWhileTest, TurnsHandedBackAndForthAreNeverLost) {
  constexpr std::uint32_t kTurns = 20000;
  struct Shared {
    std::atomic<std::uint32_t> turn{0};
    std::promise<void> done;
  };
  // Shared, and the threads let go should the hand-off hang: the test fails
  // at its deadline and the sleeping threads touch nothing that is gone.
  const auto shared = std::make_shared<Shared>();
  const auto play = [shared](std::uint32_t first) {
    for (std::uint32_t turn = first; turn < kTurns; turn += 2) {
      for (std::uint32_t now = shared->turn.load(); now != turn; now = shared->turn.load()) {
        wait_while(shared->turn, now);
      }
      shared->turn.store(turn + 1);
      wake_all(shared->turn);
    }
  };
  std::future<void> done = shared->done.get_future();
  std::thread players([shared, play] {
    std::thread other(play, 1);
    play(0);
    other.join();
    shared->done.set_value();
  });
  const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Joined once done, so that no thread is left to end with the process:
  // wine's server kills a process that takes half a second to end, as
  // one with threads still running may on a busy machine.
  if (ended) {
    players.join();
  } else {
    players.detach();
  }
  ASSERT_TRUE(ended) << "the hand-off stopped at turn " << shared->turn.load() << " of " << kTurns;
  EXPECT_EQ(shared->turn.load(), kTurns);
}

// Every thread asleep on the word wakes at one wake_all().
TEST(WaitWhileTest, OneWakeUpWakesEveryWaiter) {
  constexpr int kWaiters = 8;
  struct Shared {
    std::atomic<std::uint32_t> word{0};
    std::atomic<int> asleep{0};
    std::atomic<int> woken{0};
  };
  const auto shared = std::make_shared<Shared>();
  std::vector<std::thread> waiters;
  for (int k = 0; k < kWaiters; ++k) {
    waiters.emplace_back([shared] {
      shared->asleep.fetch_add(1);
      wait_while(shared->word, 0);
      shared->woken.fetch_add(1);
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shared->asleep.load() < kWaiters && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  shared->word.store(1);
  wake_all(shared->word);
  while (shared->woken.load() < kWaiters && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Joined when all woke (see above); one still asleep touches only `shared`.
  const bool all_woke = shared->woken.load() == kWaiters;
  for (std::thread& waiter : waiters) {
    if (all_woke) {
      waiter.join();
    } else {
      waiter.detach();
    }
  }
  EXPECT_TRUE(all_woke) << shared->woken.load() << " of " << kWaiters << " woke";
}

}  // namespace
}  // namespace quiblton::system
