#pragma once

#include "native.hpp"  // SignalMask: posix/ or windows/, as CMake chose

// What the threads that read the file need from the system.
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

}  // namespace quiblton::system
