#pragma once

#include <cstddef>
#include <cstdint>

#include "counting/block_scan.hpp"

namespace quiblton::counting {

// The block kernel for 64-bit Arm: classifies 64 bytes with Advanced SIMD
// (NEON), which every aarch64 processor has, so it needs no processor check.
bool scan_neon(scan::State& state, const std::uint8_t* bytes, std::size_t size,
               scan::Result& result, bool find_mark);

}  // namespace quiblton::counting
