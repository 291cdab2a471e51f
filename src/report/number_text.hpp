#pragma once

#include <cstdint>
#include <string>

namespace quiblton::report {

// Decimal, no leading zeros, "-" before a negative value; blanks on the
// left up to width, a longer text written whole.
std::string integer_text(std::int64_t value, int width);

// Fixed notation with exactly `decimals` digits after the point: the value is
// first reduced to 18 significant digits (to nearest), then rounded at the
// last decimal, halves up. Blanks on the left up to width.
std::string real_text(long double value, int width, int decimals);

// The exact value 100 * count2 / size rounded to two decimals, halves up,
// as a real text of minimum width 2. A size of 0 gives "100.00".
std::string percent_text(std::int64_t count2, std::int64_t size);

}  // namespace quiblton::report
