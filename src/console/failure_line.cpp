/*
 * Builds the text of a failure report as a value of fixed size, by patching digits over the
 * placeholders in a copy of a pattern.
 */
#include "console/failure.hpp"

#include <string_view>

namespace quiblton::console {
namespace {

void put_decimal(char* at, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void put_hex(char* at, std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    at[i] = kDigits[value & 0xFU];
    value = static_cast<std::uint16_t>(value >> 4U);
  }
}

}  // namespace

FailureLine failure_line(int number, Location where) {
  constexpr std::string_view kPattern = "Runtime error NNN at SSSS:OOOO.\r\n";
  static_assert(kPattern.size() == FailureLine().size());
  FailureLine line{};
  kPattern.copy(line.data(), line.size());
  // The offsets are where NNN, SSSS and OOOO begin in the pattern, so rewording it moves them. The
  // remainder keeps the number to three digits.
  put_decimal(line.data() + 14, number % 1000, 3);
  put_hex(line.data() + 21, where.segment);
  put_hex(line.data() + 26, where.offset);
  return line;
}

}  // namespace quiblton::console
