#include "console/failure.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "console/release.hpp"
#include "console/system.hpp"

namespace quiblton::console {
namespace {

void put_decimal(char* at, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void put_hex(char* at, std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    at[i] = kDigits[value & 0xFU];
    value = static_cast<std::uint16_t>(value >> 4U);
  }
}

}  // namespace

int error_number(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case EROFS:
      return 150;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return 152;
    case EIO:
      return 154;
    default:
      return 162;
  }
}

void fail(int number, Location where) {
  release_without_writing();
  // A reader that went away must not end the program before its exit status.
  signal(SIGPIPE, SIG_IGN);
  char line[] = "Runtime error NNN at SSSS:OOOO.\r\n";
  put_decimal(line + 14, number % 1000, 3);
  put_hex(line + 21, where.segment);
  put_hex(line + 26, where.offset);
  // Standard output may be closed or a broken pipe: the status still tells.
  sys::write_all(STDOUT_FILENO, std::string_view(line, sizeof line - 1));
  std::exit(number);
}

}  // namespace quiblton::console
