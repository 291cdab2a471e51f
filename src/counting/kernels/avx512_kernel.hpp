#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/kernel.hpp"

namespace quiblton::counting {

// The kernel for processors with AVX-512 F, BW, VBMI and VPOPCNTDQ and GFNI
// (and what the AVX2 kernel needs): classifies 64 bytes with one table
// lookup and counts word starts in vector registers. Its source is the only one compiled with
// AVX-512 flags; call it only after the processor check of the dispatch.
KernelResult count_avx512(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                          KernelTally& tally);
// The word starts alone, and a 26 with find_mark.
KernelResult count_avx512_words(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                                KernelTally& tally);

}  // namespace quiblton::counting
