/*
 * Keeps the table of Windows calls that the console code goes through, which can be swapped at run
 * time, and converts text between UTF-8 and the UTF-16 those calls take. write_all uses the
 * current table, so a replacement changes it too.
 */
#include "console/windows/system.hpp"

#include "console/glyphs.hpp"
#include "console/windows/command_line.hpp"

#include <cstdint>

namespace quiblton::console::win {
namespace {

// Filled by position: the order must match the members of SystemCalls.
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
    // A surrogate pair carries 20 bits, ten in each half: U+1F600 leaves 0xF600, which gives
    // 0xD83D and 0xDE00.
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
  }
}

// The code point of the sequence at text[i], surrogates allowed, and its
// length; 0 when there is no whole sequence there.
std::size_t decode(std::string_view text, std::size_t i, char32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1FU;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0FU;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07U;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0U) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3FU);
  }
  // Refuses overlong forms and values past Unicode's end: E0 80 80 decodes to 0, below the 0x800
  // that three bytes must reach.
  if (code < minimum || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

const SystemCalls& real_system_calls() { return kRealCalls; }

const SystemCalls& system_calls() { return calls; }

// Hands back the table it replaced, so that the caller can restore it with a second call.
SystemCalls replace_system_calls(const SystemCalls& replacement) {
  const SystemCalls previous = calls;
  calls = replacement;
  return previous;
}

bool write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD size = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    // A write that reports success but takes no bytes counts as a failure, or the loop would never
    // end.
    if (!calls.write_file(file, data.data(), size, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

std::wstring to_utf16(std::string_view text) {
  std::wstring out;
  // Enough for the whole result: one to three bytes become one unit, four bytes become two.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = decode(text, i, code);
    if (length == 0) {
      put_utf16(0xFFFD, out);
      // Only one byte is skipped, so decoding picks up again at the next valid lead; a cut-off E2
      // 82 gives two replacement characters.
      ++i;
    } else {
      put_utf16(code, out);
      i += length;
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
      // The reverse of put_utf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is
      // U+1F600. A surrogate without its partner skips this and is encoded alone.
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

}  // namespace quiblton::console::win
