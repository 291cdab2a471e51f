#pragma once

#include <cstddef>
#include <cstdint>

namespace quiblton::system {

// A buffer of at least `bytes`, aligned to a page, which makes the system's
// copy into it faster; released with free_page_buffer. Null when the memory
// cannot be had.
std::uint8_t* allocate_page_buffer(std::size_t bytes);
void free_page_buffer(void* buffer);

}  // namespace quiblton::system
