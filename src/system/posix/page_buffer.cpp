#include "system/page_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace quiblton::system {
namespace {

// Linux 6.1's madvise advice, which this C library's headers may lack.
#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;
#endif

}  // namespace

std::uint8_t* allocate_page_buffer(std::size_t bytes) {
  const long found = sysconf(_SC_PAGESIZE);
  const std::size_t page = found > 0 ? static_cast<std::size_t>(found) : 4096;
  // The size is rounded up to a multiple of the alignment: 5000 bytes in pages of 4096 become
  // 8192.
  return static_cast<std::uint8_t*>(std::aligned_alloc(page, (bytes + page - 1) / page * page));
}

std::uint8_t* allocate_huge_page_buffer(std::size_t bytes) {
  const std::size_t size = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePageSize, size));
  if (buffer == nullptr) return nullptr;
  // Asked for, then made so: the pages are touched, and what the system did
  // not back with huge pages it collapses into them now, or says it cannot
  // (no transparent huge pages, or a kernel older than 6.1).
  if (madvise(buffer, size, MADV_HUGEPAGE) == 0) {
    for (std::size_t at = 0; at < size; at += kHugePageSize) buffer[at] = 0;
    if (madvise(buffer, size, kCollapse) == 0) return buffer;
  }
  std::free(buffer);
  return nullptr;
}

void free_page_buffer(void* buffer) { std::free(buffer); }

}  // namespace quiblton::system
