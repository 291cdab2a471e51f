#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace quiblton::system {

// A buffer of at least `bytes`, aligned to a page, which makes the system's
// copy into it faster; released with free_page_buffer. Null when the memory
// cannot be had.
std::uint8_t* allocate_page_buffer(std::size_t bytes);
void free_page_buffer(void* buffer);

// Owns a page buffer (or a huge-page one) and gives it back to the system.
struct FreePageBuffer {
  void operator()(void* buffer) const { free_page_buffer(buffer); }
};
template <class T>
using PageBufferPtr = std::unique_ptr<T, FreePageBuffer>;

// The same for memory the run cannot do without, asked for as operator new
// asks: when it cannot be had, the new handler (the program's ends the run
// through the failure report), then again; bad_alloc when none is set.
inline std::uint8_t* allocate_needed_page_buffer(std::size_t bytes) {
  for (;;) {
    if (std::uint8_t* buffer = allocate_page_buffer(bytes)) return buffer;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// The size of a huge page, to which a huge-page buffer is aligned.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// A buffer of at least `bytes` in whole huge pages, for reads around the page
// cache: the device moves data into 4 KiB pages several times slower than
// into huge ones, slower than reading through the cache. Null when the memory
// or the huge pages cannot be had (and on Windows). Released with
// free_page_buffer.
std::uint8_t* allocate_huge_page_buffer(std::size_t bytes);

}  // namespace quiblton::system
