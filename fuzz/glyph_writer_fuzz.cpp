// The glyph writer fed arbitrary text among clears, cursor moves and erases.
// What a write sends is well-formed UTF-8 (ASCII without a UTF-8 locale) with
// no control but CR, LF, BS and BEL; clears, moves and erases send only their
// own sequences; and after every call the cursor the writer keeps is the one
// libvterm shows for the same bytes, on 80x25 and on a narrow screen.
//
// Input: byte 0 picks UTF-8 (even) or the fallback (odd); then records, each
// an operation byte and its arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/glyphs.hpp"
#include "fuzz_check.hpp"
#include "support/hex.hpp"
#include "vterm_screen.hpp"

namespace {

using quiblton::console::GlyphWriter;

using quiblton::test_support::hex;

// What an erase sends: an optional move up, a move to a column, blanks and
// line ends, an optional move up, a move to a column.
bool erase_form(std::string_view out) {
  const auto moves = [&] {
    out.remove_prefix(cursor_move(out, "A"));
    const std::size_t to_column = cursor_move(out, "G");
    out.remove_prefix(to_column);
    return to_column > 0;
  };
  if (!moves()) return false;
  while (!out.empty() && (out[0] == ' ' || out.starts_with("\r\n"))) {
    out.remove_prefix(out[0] == ' ' ? 1 : 2);
  }
  return moves() && out.empty();
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    const std::string_view s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void check_text(const GlyphWriter& writer, std::string_view text, std::string_view out) {
  std::size_t at = 0;
  FUZZ_CHECK(shows_only_glyphs(out, at), "text %s sent %s: byte %zu", hex(text).c_str(),
             hex(out).c_str(), at);
  if (!writer.utf8()) {
    for (const char c : out) {
      FUZZ_CHECK(static_cast<std::uint8_t>(c) < 0x80, "fallback: text %s sent %s",
                 hex(text).c_str(), hex(out).c_str());
    }
  }
}

void run(const std::uint8_t* data, std::size_t size, int columns, int rows) {
  Reader in(data, size);
  GlyphWriter writer(in.byte() % 2 == 0);
  writer.set_size(columns, rows);
  TerminalScreen screen(columns, rows);
  std::string out;
  while (!in.empty()) {
    out.clear();
    const std::uint8_t op = in.byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        const std::string_view text = in.bytes(in.byte() % 64);
        writer.write(text, out);
        check_text(writer, text, out);
        screen.show(out);
        break;
      }
      case 3: {
        // Text with no control, then erased by the cells it took: the cursor
        // comes back to where it began, up the rows that scrolled away.
        std::string text(in.bytes(in.byte() % 200));
        std::erase_if(text,
                      [](char c) { return c == '\r' || c == '\n' || c == '\b' || c == '\a'; });
        const int column = writer.column();
        const int row = writer.row();
        const int scrolled = static_cast<int>(screen.scrolled_off().size());
        const int cells = writer.write(text, out);
        check_text(writer, text, out);
        screen.show(out);
        out.clear();
        writer.erase_back(cells, out);
        screen.show(out);
        const int expected_row = row - (static_cast<int>(screen.scrolled_off().size()) - scrolled);
        FUZZ_CHECK(writer.column() == column && (expected_row < 1 || writer.row() == expected_row),
                   "text %s took %d cells from %d,%d: erased back to %d,%d", hex(text).c_str(),
                   cells, column, row, writer.column(), writer.row());
        for (int k = 0; k < cells && expected_row >= 1; ++k) {
          const int c = (column - 1 + k) % columns + 1;
          const int r = expected_row + (column - 1 + k) / columns;
          const std::uint32_t shown = screen.cell(c, r);
          FUZZ_CHECK(shown == 0 || shown == ' ', "cell %d,%d not erased: U+%04X", c, r, shown);
        }
        break;
      }
      case 4: {
        const int column = in.byte() % (columns + 3);
        const int row = in.byte() % (rows + 3);
        writer.cursor_to(column, row, out);
        const bool inside = column >= 1 && column <= columns && row >= 1 && row <= rows;
        FUZZ_CHECK(inside
                       ? out == "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H"
                       : out.empty(),
                   "cursor_to(%d, %d) sent %s", column, row, hex(out).c_str());
        screen.show(out);
        break;
      }
      case 5:
        writer.clear(out);
        FUZZ_CHECK(out == "\x1b[H\x1b[2J", "clear sent %s", hex(out).c_str());
        screen.show(out);
        break;
      default: {
        // Back over cells that are on the screen before the cursor.
        const int before = (writer.row() - 1) * columns + writer.column() - 1;
        const int cells = before == 0 ? 0 : in.byte() % (before + 1);
        writer.erase_back(cells, out);
        FUZZ_CHECK(cells == 0 ? out.empty() : erase_form(out), "erase_back(%d) sent %s", cells,
                   hex(out).c_str());
        screen.show(out);
        break;
      }
    }
    FUZZ_CHECK(writer.column() == screen.column() && writer.row() == screen.row(),
               "%dx%d, operation %d: the writer keeps %d,%d, the terminal shows %d,%d", columns,
               rows, op % 8, writer.column(), writer.row(), screen.column(), screen.row());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run(data, size, 80, 25);
  run(data, size, 7, 3);
  return 0;
}
