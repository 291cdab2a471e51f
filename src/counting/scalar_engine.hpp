#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "counting/block_scan.hpp"
#include "counting/engine.hpp"

namespace quiblton::counting {

// The block kernel for any processor: a branch-free loop over a class table
// builds the masks of 32 bytes at a time.
bool scan_scalar(scan::State& state, const std::uint8_t* bytes, std::size_t size,
                 scan::Result& result, bool find_mark);

std::unique_ptr<Engine> make_scalar_engine();

}  // namespace quiblton::counting
