#pragma once

#include <cstdint>

// The tables behind the glyph writer: which code points it sends as
// themselves and how wide they are, and what it shows for every other byte.
namespace quiblton::console {

// Whether the writer sends this code point as itself: a Unicode scalar value
// that is not a control, a format character, a zero-width combining mark or a
// noncharacter.
bool is_printable(char32_t code_point);

// Display width of a decoded code point that the writer sends as itself:
// 2 for East Asian Wide and Fullwidth, else 1.
int code_point_width(char32_t code_point);

// The glyph of code page 437 a byte shows as; 0 shows as a blank.
char32_t code_page_437(std::uint8_t byte);

// One printable ASCII look-alike per code page 437 glyph, for a locale that
// is not UTF-8.
char ascii_look_alike(std::uint8_t byte);

}  // namespace quiblton::console
