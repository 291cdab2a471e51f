#include "system/failure.hpp"

#include <cstdlib>
#include <string_view>

namespace quiblton::system {
namespace {

ReleaseHook release_hook = nullptr;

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
  put_decimal(line.data() + 14, number % 1000, 3);
  put_hex(line.data() + 21, where.segment);
  put_hex(line.data() + 26, where.offset);
  return line;
}

void set_release_hook(ReleaseHook release) { release_hook = release; }

namespace {

// Not exit(): it would run the exit handlers, and a thread that reads the
// file may wait in a read that takes seconds. Nothing is buffered outside the
// console, and the system stops the threads.
[[noreturn]] void report(int number, Location where, platform::Stream stream) {
  if (release_hook != nullptr) release_hook();
  const FailureLine line = failure_line(number, where);
  platform::write_standard(stream, {line.data(), line.size()});
  std::_Exit(number);
}

}  // namespace

void fail(int number, Location where) { report(number, where, platform::Stream::output); }

void fail_writing() { report(kWriteError, kTextWrite, platform::Stream::error); }

}  // namespace quiblton::system
