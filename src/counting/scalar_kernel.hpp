#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/kernel.hpp"

namespace quiblton::counting {

// The kernel for any processor: classifies 8 bytes at a time in one 64-bit
// word (SWAR).
KernelResult count_scalar(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                          KernelTally& tally);

}  // namespace quiblton::counting
