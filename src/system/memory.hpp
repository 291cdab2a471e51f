#pragma once

#include <cstdint>
#include <optional>

namespace quiblton::system {

// The memory the system could give now without swapping, in bytes: free
// memory and the page cache it could drop (Linux's MemAvailable). None when
// the system does not say.
std::optional<std::int64_t> memory_available();

}  // namespace quiblton::system
