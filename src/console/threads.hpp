#pragma once

#include <cstddef>
#include <cstdint>

// What the threads that read the file need from the system.
namespace quiblton::console {

// The processors this process may run on: its affinity mask, so that taskset
// and the limits of a container hold. At least 1.
int usable_processors();

// A buffer of at least `bytes`, aligned to a page, which makes the system's
// copy into it faster; released with free_page_buffer. Null when the memory
// cannot be had.
std::uint8_t* allocate_page_buffer(std::size_t bytes);
void free_page_buffer(void* buffer);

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
  // The mask it replaced, kept as the system's sigset_t (POSIX only).
  alignas(std::max_align_t) unsigned char saved_[128];
};

}  // namespace quiblton::console
