/*
 * Both endings release the terminal first, write one failure line, then exit with the failure's
 * number as status. error_number keeps four Windows codes as they are and maps the others to
 * numbers from 150 to 162.
 */
#include "console/failure.hpp"

#include <windows.h>

#include <cstdlib>

#include "console/release.hpp"
#include "console/windows/system.hpp"

namespace quiblton::console {

int error_number(int system_code) {
  switch (system_code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
      return system_code;
    case ERROR_WRITE_PROTECT:
      return 150;
    case ERROR_NOT_READY:
      return 152;
    case ERROR_CRC:
      return 154;
    default:
      return 162;
  }
}

void fail(int number, Location where) {
  release_without_writing();
  // Standard output may be closed or missing: the status still tells.
  const FailureLine line = failure_line(number, where);
  win::write_all(GetStdHandle(STD_OUTPUT_HANDLE), {line.data(), line.size()});
  std::exit(number);
}

void fail_writing() {
  release_without_writing();
  const FailureLine line = failure_line(kWriteError, kTextWrite);
  // Goes to standard error, because the write that failed was to the program's own output.
  win::write_all(GetStdHandle(STD_ERROR_HANDLE), {line.data(), line.size()});
  std::exit(kWriteError);
}

}  // namespace quiblton::console
