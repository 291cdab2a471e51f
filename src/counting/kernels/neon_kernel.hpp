#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/kernel.hpp"

namespace quiblton::counting {

// The kernel for 64-bit Arm: classifies 64 bytes with Advanced SIMD (NEON),
// which every aarch64 processor has, so it needs no processor check.
KernelResult count_neon(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                        KernelTally& tally);
// The word starts alone, and a 26 with find_mark.
KernelResult count_neon_words(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                              KernelTally& tally);

}  // namespace quiblton::counting
