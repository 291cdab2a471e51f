/*
 * Turns errno values into the report's numbers and writes the report's bytes to a standard stream
 * through the seam's write loop.
 */
#include "system/failure.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "system/posix/system.hpp"

namespace quiblton::system {

int error_number(SystemCode errno_value) {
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

void platform::write_standard(Stream stream, std::string_view bytes) {
  // With SIGPIPE ignored, a write to a pipe without a reader fails with EPIPE, and report() still
  // reaches _Exit with its number.
  signal(SIGPIPE, SIG_IGN);
  sys::write_all(stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

}  // namespace quiblton::system
