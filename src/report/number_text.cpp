#include "report/number_text.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace quiblton::report {
namespace {

// The digit string is cut to this many significant digits before the
// rounding at the last decimal.
constexpr int kSignificantDigits = 18;

std::string padded(std::string text, int width) {
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  return text;
}

// A digit string with `point` digits before the point, rounded half up after `decimals`
// decimals and written in fixed notation with at least one digit before the point.
std::string fixed_digits(std::string digits, std::size_t point, int decimals) {
  const std::size_t kept = point + static_cast<std::size_t>(decimals > 0 ? decimals : 0);
  if (digits.size() < kept + 1) digits.append(kept + 1 - digits.size(), '0');
  const bool round_up = digits[kept] >= '5';
  digits.resize(kept);
  if (round_up) {
    std::size_t position = kept;
    while (position > 0 && digits[position - 1] == '9') {
      digits[position - 1] = '0';
      --position;
    }
    if (position == 0) {
      digits.insert(0, 1, '1');
      ++point;
    } else {
      ++digits[position - 1];
    }
  }
  std::size_t leading = 0;
  while (leading + 1 < point && digits[leading] == '0') ++leading;
  std::string text = digits.substr(leading, point - leading);
  if (decimals > 0) {
    text += '.';
    text += digits.substr(point);
  }
  return text;
}

}  // namespace

std::string integer_text(std::int64_t value, int width) {
  return padded(std::to_string(value), width);
}

std::string real_text(long double value, int width, int decimals) {
  if (!std::isfinite(value)) return padded(std::isnan(value) ? "NAN" : "INF", width);
  const bool negative = std::signbit(value);
  // "%.17Le" gives the value to 18 significant digits, rounded to nearest.
  char scientific[64];
#if defined(__clang__) && defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
  // A fortified build checks this call at run time. The C library's headers
  // check snprintf in C++ only with GCC's __va_arg_pack, which clang lacks:
  // for clang, the checked call they make in C.
  __builtin___snprintf_chk(scientific, sizeof scientific, __USE_FORTIFY_LEVEL - 1,
                           __builtin_object_size(scientific, 1), "%.*Le", kSignificantDigits - 1,
                           std::fabs(value));
#else
  std::snprintf(scientific, sizeof scientific, "%.*Le", kSignificantDigits - 1, std::fabs(value));
#endif
  const std::string_view text(scientific);
  const std::size_t exponent_at = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, exponent_at)) {
    if (c != '.') digits += c;
  }
  const long exponent = std::strtol(scientific + exponent_at + 1, nullptr, 10);
  std::size_t point = 0;
  if (exponent >= 0) {
    point = static_cast<std::size_t>(exponent) + 1;
  } else {
    digits.insert(0, static_cast<std::size_t>(-exponent), '0');
    point = 1;
  }
  std::string fixed = fixed_digits(std::move(digits), point, decimals);
  // A value that rounds to zero is written without a sign.
  if (negative && fixed.find_first_not_of("0.") != std::string::npos) fixed.insert(0, 1, '-');
  return padded(std::move(fixed), width);
}

std::string percent_text(std::int64_t count2, std::int64_t size) {
  constexpr int kWidth = 2;
  if (size <= 0) return padded("100.00", kWidth);
  // Hundredths of a percent, rounded half up: floor((20000 * count2 + size) / (2 * size)).
  // 128 bits hold it for every pair of 64-bit counters.
  __extension__ using Wide = unsigned __int128;
  const Wide characters = count2 > 0 ? static_cast<Wide>(count2) : Wide{0};
  const Wide bytes = static_cast<Wide>(size);
  Wide hundredths = (Wide{20000} * characters + bytes) / (Wide{2} * bytes);
  std::string digits;
  do {
    digits.insert(0, 1, static_cast<char>('0' + static_cast<int>(hundredths % 10)));
    hundredths /= 10;
  } while (hundredths != 0);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  digits.insert(digits.size() - 2, 1, '.');
  return padded(std::move(digits), kWidth);
}

}  // namespace quiblton::report
