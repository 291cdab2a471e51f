#pragma once

// The system's own types that the shared headers of src/system hold, for
// Windows (system/native.hpp chooses this or posix/). Without <windows.h>,
// whose macros would reach every file that counts or reports.
namespace quiblton::system {

// An open file: its HANDLE (checked to be one where it is used). A handle
// that opened is never null.
using NativeFile = void*;
inline constexpr NativeFile kNoFile = nullptr;

// Windows has no signals to block: the console's control handler runs on a
// thread of its own and only sets a flag.
struct SignalMask {};

// A thread started by the program: its HANDLE.
using NativeThread = void*;

}  // namespace quiblton::system
