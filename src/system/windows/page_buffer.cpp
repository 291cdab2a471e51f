#include "system/page_buffer.hpp"

#include <windows.h>

namespace quiblton::system {

// Pages straight from the system: aligned, and zeroed, as Windows gives them.
std::uint8_t* allocate_page_buffer(std::size_t bytes) {
  return static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

// Windows reads every file through the cache: no read needs them.
std::uint8_t* allocate_huge_page_buffer(std::size_t /*bytes*/) { return nullptr; }

void free_page_buffer(void* buffer) { VirtualFree(buffer, 0, MEM_RELEASE); }

}  // namespace quiblton::system
