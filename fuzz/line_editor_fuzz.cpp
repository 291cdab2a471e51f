// The line editor fed arbitrary key bytes, with escape timeouts between them.
// The line never holds more than 126 bytes nor any control character (in a
// UTF-8 locale it is well-formed UTF-8 of printable characters). The editor
// sends only printable glyphs, blanks, CR and LF, and the erase's own moves,
// ESC [ n A (up) and ESC [ n G (to a column): never BS, BEL or any other
// control. Enter (CR or LF) ends the line and Ctrl-C is the break key, in
// every state. After every key the screen shows exactly the line after the
// prompt, as libvterm draws it.
//
// Input: byte 0 picks UTF-8 (even) or the fallback (odd); bytes 1 and 2 are a
// mask, cycled over the keys, of where an escape timeout comes; then the keys.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/glyphs.hpp"
#include "console/line_editor.hpp"
#include "fuzz_check.hpp"
#include "support/hex.hpp"
#include "vterm_screen.hpp"

namespace {

using quiblton::console::GlyphWriter;
using quiblton::console::LineEditor;

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::string_view kPrompt = "Enter filename: ";

using quiblton::test_support::hex;

void check_line(const std::string& line, bool utf8, std::string_view keys) {
  FUZZ_CHECK(line.size() <= 126, "the line holds %zu bytes after keys %s", line.size(),
             hex(keys).c_str());
  std::size_t at = 0;
  for (const char c : line) {
    const auto b = static_cast<std::uint8_t>(c);
    FUZZ_CHECK(b >= 0x20 && b != 0x7F, "the line holds byte %02x after keys %s", b,
               hex(keys).c_str());
  }
  if (utf8) {
    FUZZ_CHECK(shows_only_glyphs(line, at), "the line %s is not printable UTF-8 at %zu",
               hex(line).c_str(), at);
  }
}

void check_sent(std::string_view sent, bool utf8, std::string_view keys) {
  std::string rest;
  for (std::size_t k = 0; k < sent.size();) {
    const std::size_t move = cursor_move(sent.substr(k), "AG");
    if (move == 0) rest += sent[k];
    k += move == 0 ? 1 : move;
  }
  std::size_t at = 0;
  bool ok = shows_only_glyphs(rest, at);
  for (std::size_t k = 0; ok && k < rest.size(); ++k) {
    const auto b = static_cast<std::uint8_t>(rest[k]);
    at = k;
    ok = (b >= 0x20 || b == '\r' || b == '\n') && (utf8 || b < 0x80);
  }
  FUZZ_CHECK(ok, "sent %s (byte %zu beside the moves) for keys %s", hex(sent).c_str(), at,
             hex(keys).c_str());
}

// The screen a fresh writer draws for the prompt and `line`, cell by cell,
// against the one the editor drew key by key. A cell never written and a
// blank look the same.
// The prompt and the longest line take two rows; the third shows that nothing
// went below them.
void check_screen(const TerminalScreen& screen, TerminalScreen& expected, const GlyphWriter& writer,
                  const std::string& line, int start_row, std::string_view keys) {
  GlyphWriter fresh(writer.utf8());
  fresh.set_position(1, start_row);
  std::string out;
  fresh.write(kPrompt, out);
  fresh.write(line, out);
  expected.reset();
  expected.show("\x1b[" + std::to_string(start_row) + ";1H");
  expected.show(out);
  FUZZ_CHECK(screen.column() == expected.column() && screen.row() == expected.row(),
             "cursor at %d,%d, the line %s puts it at %d,%d; keys %s", screen.column(),
             screen.row(), hex(line).c_str(), expected.column(), expected.row(), hex(keys).c_str());
  for (int row = start_row; row <= start_row + 2; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      std::uint32_t a = screen.cell(column, row);
      std::uint32_t b = expected.cell(column, row);
      if (a == ' ') a = 0;
      if (b == ' ') b = 0;
      FUZZ_CHECK(a == b, "cell %d,%d shows U+%04X, the line %s puts U+%04X there; keys %s", column,
                 row, a, hex(line).c_str(), b, hex(keys).c_str());
    }
  }
}

// One prompt after another until the keys run out. start_row 1 leaves room
// for the longest line; on the bottom row the screen scrolls, and only the
// cursor's column and what is sent are checked.
void run(const std::uint8_t* data, std::size_t size, int start_row) {
  if (size < 3) return;
  const bool utf8 = data[0] % 2 == 0;
  const unsigned mask = static_cast<unsigned>(data[1]) | static_cast<unsigned>(data[2]) << 8;
  const std::string_view all(reinterpret_cast<const char*>(data + 3), size - 3);
  std::size_t next = 0;
  while (next < all.size()) {
    GlyphWriter writer(utf8);
    TerminalScreen screen(kColumns, kRows);
    std::string out;
    writer.cursor_to(1, start_row, out);
    writer.write(kPrompt, out);
    screen.show(out);
    TerminalScreen expected(kColumns, kRows);
    LineEditor editor;
    const std::size_t first = next;
    while (next < all.size()) {
      const auto byte = static_cast<std::uint8_t>(all[next]);
      const std::string_view keys = all.substr(first, next + 1 - first);
      out.clear();
      const LineEditor::Result result = editor.key(byte, writer, out);
      if (editor.awaiting_escape() && (mask >> (next % 16) & 1) != 0) {
        FUZZ_CHECK(editor.escape_timeout(writer, out) == LineEditor::Result::more,
                   "a timeout ended the line; keys %s", hex(keys).c_str());
      }
      ++next;
      screen.show(out);
      check_sent(out, utf8, keys);
      check_line(editor.line(), utf8, keys);
      const bool enter = byte == '\r' || byte == '\n';
      FUZZ_CHECK((result == LineEditor::Result::done) == enter &&
                     (result == LineEditor::Result::break_key) == (byte == 3),
                 "key %02x gave result %d; keys %s", byte, static_cast<int>(result),
                 hex(keys).c_str());
      FUZZ_CHECK(writer.column() == screen.column(), "the writer keeps column %d, the screen %d",
                 writer.column(), screen.column());
      if (result == LineEditor::Result::done) {
        FUZZ_CHECK(out.size() >= 2 && out.substr(out.size() - 2) == "\r\n" && screen.column() == 1,
                   "Enter sent %s", hex(out).c_str());
        break;
      }
      if (result == LineEditor::Result::break_key) break;
      if (start_row == 1) check_screen(screen, expected, writer, editor.line(), start_row, keys);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run(data, size, 1);
  run(data, size, kRows);
  return 0;
}
