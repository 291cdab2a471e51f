#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/block_scan.hpp"

namespace quiblton::counting {

// The block kernel for processors with AVX2, BMI and LZCNT: classifies 64 bytes in
// a few vector instructions. Its source is the only one compiled with
// -mavx2 -mbmi -mbmi2 -mlzcnt; call it only after the processor check of the
// dispatch.
bool scan_avx2(scan::State& state, const std::uint8_t* bytes, std::size_t size,
               scan::Result& result, bool find_mark);

}  // namespace quiblton::counting
