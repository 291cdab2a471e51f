#pragma once

#include <string>
#include <string_view>

// The one UTF-8 codec of the program: the console's glyph writer and line
// editor read with it, the Windows layer turns names to UTF-16 and back.
namespace quiblton::system {

// Surrogates are not characters, but a Windows file name may hold one alone,
// and its UTF-8 form must come back to the same name.
enum class Surrogates { rejected, allowed };

// Reads the UTF-8 sequence at the start of bytes: its length when it is whole
// and valid (no overlong form, surrogate unless allowed, or value past
// U+10FFFF), 0 when bytes are a valid beginning that needs more, -1 when they
// can never be valid.
int decode_utf8(std::string_view bytes, char32_t& code_point,
                Surrogates surrogates = Surrogates::rejected);

// Appends code_point (up to U+10FFFF) to out as UTF-8.
void encode_utf8(char32_t code_point, std::string& out);

}  // namespace quiblton::system
