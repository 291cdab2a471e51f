#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "counting/counters.hpp"

namespace quiblton::report {

// The texts that title_line and progress_block write, without their line ends.
std::string title_text(long double version);
std::array<std::string, 3> block_text(std::int64_t size, const counting::Counters& counters);

}  // namespace quiblton::report
