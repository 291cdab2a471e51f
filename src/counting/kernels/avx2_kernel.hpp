#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/kernel.hpp"

namespace quiblton::counting {

// The kernel for processors with AVX2, BMI and LZCNT: classifies 64 bytes in
// a few vector instructions. Its source is the only one compiled with
// -mavx2 -mbmi -mbmi2 -mlzcnt; call it only after the processor check of the
// dispatch.
KernelResult count_avx2(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                        KernelTally& tally);
// The word starts alone, and a 26 with find_mark.
KernelResult count_avx2_words(const std::uint8_t* bytes, std::size_t size, bool find_mark,
                              KernelTally& tally);

}  // namespace quiblton::counting
