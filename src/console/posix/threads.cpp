/*
 * Asks the system for a processor count, page-aligned memory and a signal mask; a failed processor
 * query becomes 1, a failed allocation is passed on as null.
 */
#include "console/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace quiblton::console {

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

std::uint8_t* allocate_page_buffer(std::size_t bytes) {
  const long found = sysconf(_SC_PAGESIZE);
  const std::size_t page = found > 0 ? static_cast<std::size_t>(found) : 4096;
  // aligned_alloc may require a multiple of the alignment, so the size is rounded up: with
  // 4096-byte pages, 5000 becomes 8192.
  return static_cast<std::uint8_t*>(std::aligned_alloc(page, (bytes + page - 1) / page * page));
}

void free_page_buffer(void* buffer) { std::free(buffer); }

SignalsBlocked::SignalsBlocked() {
  static_assert(sizeof(sigset_t) <= sizeof saved_ &&
                alignof(sigset_t) <= alignof(std::max_align_t));
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, reinterpret_cast<sigset_t*>(saved_));
}

SignalsBlocked::~SignalsBlocked() {
  // The old mask returns whole, so signals blocked before the constructor ran stay blocked.
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

}  // namespace quiblton::console
