#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quiblton::system {

// The place in the program that tested a failed file operation, written as
// two groups of four hex digits. Each place has its own fixed value.
struct Location {
  std::uint16_t segment;
  std::uint16_t offset;
};

inline constexpr Location kSizeQuery{0x0001, 0x0041};      // fstat of the open file
inline constexpr Location kFirstRead{0x0001, 0x0052};      // the first read of the text
inline constexpr Location kEndOfTextTest{0x0001, 0x0063};  // every later read: the look-ahead
inline constexpr Location kClose{0x0001, 0x0074};          // close of the text file
inline constexpr Location kTextWrite{0x0001, 0x0085};      // the text on standard output
inline constexpr Location kMemory{0x0001, 0x0030};         // memory for the run itself

// Text that cannot be written: a write error, as such errors are numbered.
inline constexpr int kWriteError = 101;

// The report's number when even the one-thread loop cannot have the memory
// it needs.
inline constexpr int kOutOfMemory = 203;

// The system's code of a failed call: an errno value on POSIX, a GetLastError
// code on Windows.
using SystemCode = int;

// The error number of the report for the system's code of a failed call.
// POSIX, from errno: ENOENT 2; ENOTDIR, ENAMETOOLONG 3; EMFILE, ENFILE 4;
// EACCES, EPERM, EISDIR 5; EROFS 150; ENXIO, ENODEV, ENOMEDIUM 152; EIO 154.
// Windows, from GetLastError: 2, 3, 4 and 5 as they are; write-protected (19)
// 150, not ready (21) 152, data error (23) 154. Anything else 162.
int error_number(SystemCode system_code);

// "Runtime error NNN at SSSS:OOOO." and CR LF, made without allocating, so
// that it can be written when memory has run out.
using FailureLine = std::array<char, 33>;
FailureLine failure_line(int error_number, Location where);

// What the failure report does first, set by the layer that holds the
// terminal when it takes it: let go of it without writing what it still
// holds. Nothing before; nullptr takes it back.
using ReleaseHook = void (*)();
void set_release_hook(ReleaseHook release);

// The failure report: runs the release hook, writes
// "Runtime error NNN at SSSS:OOOO." CR LF to standard output and ends the
// program with the error number as its exit status, at once: no exit
// handler runs, so that a thread that waits in a read a slow medium takes
// seconds to end cannot hold the report back.
[[noreturn]] void fail(int error_number, Location where);

// Standard output, where the text goes without a terminal, cannot be written
// (full, a pipe nobody reads, closed): the text is lost, which is no success.
// Runs the release hook and writes nothing more there; the failure report
// for kWriteError at kTextWrite goes to standard error instead, if it can.
[[noreturn]] void fail_writing();

namespace platform {
enum class Stream { output, error };
// Writes all of `bytes` to standard output or standard error if it can; a
// closed descriptor or a reader that went away must not end the program
// before its exit status.
void write_standard(Stream stream, std::string_view bytes);
}  // namespace platform

}  // namespace quiblton::system
