/*
 * Allocates whole pages with aligned_alloc, so the memory goes back through free.
 */
#include "system/page_buffer.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quiblton::system {

std::uint8_t* allocate_page_buffer(std::size_t bytes) {
  const long found = sysconf(_SC_PAGESIZE);
  const std::size_t page = found > 0 ? static_cast<std::size_t>(found) : 4096;
  // The size is rounded up to a multiple of the alignment: 5000 bytes in pages of 4096 become
  // 8192.
  return static_cast<std::uint8_t*>(std::aligned_alloc(page, (bytes + page - 1) / page * page));
}

void free_page_buffer(void* buffer) { std::free(buffer); }

}  // namespace quiblton::system
