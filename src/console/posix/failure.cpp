#include "console/failure.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "console/posix/system.hpp"
#include "console/release.hpp"

namespace quiblton::console {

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
  // Standard output may be closed or a broken pipe: the status still tells.
  const FailureLine line = failure_line(number, where);
  sys::write_all(STDOUT_FILENO, {line.data(), line.size()});
  std::exit(number);
}

void fail_writing() {
  release_without_writing();
  const FailureLine line = failure_line(kWriteError, kTextWrite);
  sys::write_all(STDERR_FILENO, {line.data(), line.size()});
  std::exit(kWriteError);
}

}  // namespace quiblton::console
