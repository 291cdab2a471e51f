#pragma once

#include <signal.h>

// What the threads that read the file need from the system.
namespace quiblton::console {

// The processors this process may run on: its affinity mask, so that taskset
// and the limits of a container hold. At least 1.
int usable_processors();

// While it lives, the calling thread blocks every signal, and threads it
// starts meanwhile inherit that: the signals stay the main thread's, whose
// handlers and safe points act on them.
class SignalsBlocked {
 public:
  SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  ~SignalsBlocked();

 private:
  sigset_t saved_;
};

}  // namespace quiblton::console
