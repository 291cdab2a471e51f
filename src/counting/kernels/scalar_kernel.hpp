#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/kernel.hpp"

namespace quiblton::counting {

// The kernel for any processor: classifies 16 bytes at a time with SSE2,
// which every x86-64 processor has, and elsewhere 8 bytes at a time in one
// 64-bit word (SWAR). A 26 is found with the C library's memchr, and so are
// the CRs of text that has few; where lines end in CR they are counted with
// the words.
KernelResult count_scalar(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                          KernelTally& tally);
// The word starts alone, and a 26 with find_mark.
KernelResult count_scalar_words(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                                KernelTally& tally);

}  // namespace quiblton::counting
