#pragma once

#include <pthread.h>
#include <signal.h>

// The system's own types that the shared headers of src/system hold, for
// POSIX (system/native.hpp chooses this or windows/).
namespace quiblton::system {

// An open file: its descriptor.
using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;

// A thread's signal mask.
using SignalMask = sigset_t;

// A thread started by the program.
using NativeThread = pthread_t;

}  // namespace quiblton::system
