/*
 * Asks Windows for the available physical memory, in bytes.
 */
#include "system/memory.hpp"

#include <windows.h>

namespace quiblton::system {

std::optional<std::int64_t> memory_available() {
  MEMORYSTATUSEX status{};
  // The call fails unless this is set.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return static_cast<std::int64_t>(status.ullAvailPhys);
}

}  // namespace quiblton::system
