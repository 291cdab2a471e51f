#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/kernel.hpp"

namespace quiblton::counting {

// The kernel for any processor: classifies 8 bytes at a time in one 64-bit
// word (SWAR), and finds CRs and 26 with the C library's memchr.
KernelResult count_scalar(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                          KernelTally& tally);

}  // namespace quiblton::counting
