#pragma once

#include <cstdint>

namespace quiblton::console {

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

// The error number of the report for an errno value: ENOENT 2; ENOTDIR,
// ENAMETOOLONG 3; EMFILE, ENFILE 4; EACCES, EPERM, EISDIR 5; EROFS 150;
// ENXIO, ENODEV, ENOMEDIUM 152; EIO 154; anything else 162.
int error_number(int errno_value);

// The failure report: restores and closes the console, writes
// "Runtime error NNN at SSSS:OOOO." CR LF to standard output and ends the
// program with the error number as its exit status.
[[noreturn]] void fail(int error_number, Location where);

}  // namespace quiblton::console
