/*
 * Maps Windows error codes to the program's own error numbers and writes bytes to the standard
 * handles.
 */
#include "system/failure.hpp"

#include <windows.h>

#include "system/windows/system.hpp"

namespace quiblton::system {

int error_number(SystemCode last_error) {
  switch (last_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
      // These four codes, 2 to 5, pass through unchanged.
      return last_error;
    case ERROR_WRITE_PROTECT:
      return 150;
    case ERROR_NOT_READY:
      return 152;
    case ERROR_CRC:
      return 154;
    default:
      // A code with no number of its own, 0 included, ends up here.
      return 162;
  }
}

// Standard output may be closed or missing: the status still tells.
void platform::write_standard(Stream stream, std::string_view bytes) {
  win::write_all(GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
                 bytes);
}

}  // namespace quiblton::system
