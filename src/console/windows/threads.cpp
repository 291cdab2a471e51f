#include "console/threads.hpp"

#include <windows.h>

#include <bit>

namespace quiblton::console {

// The process's affinity mask, as on POSIX. Past 64 processors Windows
// splits them into groups and a process starts in one: the mask is that one.
int usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  const int count = std::popcount(static_cast<unsigned long long>(process));
  return count > 0 ? count : 1;
}

// Pages straight from the system: aligned, and zeroed, as Windows gives them.
std::uint8_t* allocate_page_buffer(std::size_t bytes) {
  return static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void free_page_buffer(void* buffer) { VirtualFree(buffer, 0, MEM_RELEASE); }

SignalsBlocked::SignalsBlocked() : saved_{} {}

SignalsBlocked::~SignalsBlocked() = default;

}  // namespace quiblton::console
