/*
 * Holds the table of Win32 calls in use and converts text between UTF-16 and UTF-8. The table
 * starts as a copy of the real calls; replacing it returns the old one to put back. Both
 * conversions let lone surrogates through, so a name survives the round trip.
 */
#include "system/windows/system.hpp"

#include "system/utf8.hpp"
#include "system/windows/command_line.hpp"

#include <cstdint>
#include <utility>

namespace quiblton::system::win {
namespace {

const SystemCalls kRealCalls{
    CreateFileW,
    GetFileSizeEx,
    ReadFile,
    WriteFile,
    CloseHandle,
    GetConsoleMode,
    SetConsoleMode,
    GetConsoleScreenBufferInfo,
    WriteConsoleW,
    ReadConsoleInputW,
    PeekConsoleInputW,
    FlushConsoleInputBuffer,
    WaitForMultipleObjects,
};

SystemCalls calls = kRealCalls;

void put_utf16(char32_t code, std::wstring& out) {
  if (code < 0x10000) {
    out += static_cast<wchar_t>(code);
  } else {
    // U+1F600 leaves 0xF600: its upper bits, 0x3D, give 0xD83D, and its lower ten, 0x200, give
    // 0xDE00.
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
  }
}

}  // namespace

const SystemCalls& real_system_calls() { return kRealCalls; }

const SystemCalls& system_calls() { return calls; }

SystemCalls replace_system_calls(const SystemCalls& replacement) {
  return std::exchange(calls, replacement);
}

bool write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    // A DWORD has 32 bits and would cut a larger size, so each pass asks for at most 256 MiB.
    const DWORD size = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    // A success that wrote nothing would loop for ever, so it counts as a failure.
    if (!calls.write_file(file, data.data(), size, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

std::wstring to_utf16(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const int length = decode_utf8(text.substr(i), code, Surrogates::allowed);
    // A sequence cut short by the end (0) is replaced like an invalid one; skipping one byte lets
    // decoding resume at the next.
    if (length <= 0) {
      put_utf16(0xFFFD, out);
      ++i;
    } else {
      put_utf16(code, out);
      i += static_cast<std::size_t>(length);
    }
  }
  return out;
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = static_cast<char16_t>(text[i]);
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00U);
      ++i;
    }
    encode_utf8(code, out);
  }
  return out;
}

std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(to_utf8(argv[i]));
  return arguments;
}

}  // namespace quiblton::system::win
