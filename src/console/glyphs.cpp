/*
 * Turns text into terminal bytes while tracking the cursor, so that echoed text can be taken away
 * again later. write() sorts the input into controls, printable characters and substitute glyphs;
 * glyph() appends the last two, wraps at the right edge itself and adds up the cells used. A
 * caller passes that sum to erase_back(), which picks its method by moves_ and column_known_.
 * Wrapping and erasing by column rest on column_ and columns_ matching the terminal.
 */
#include "console/glyphs.hpp"
#include "system/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace quiblton::console {
namespace {

void append_number(int n, std::string& out) { out += std::to_string(n); }

}  // namespace

GlyphWriter::GlyphWriter(bool utf8) : utf8_(utf8) {}

GlyphWriter::GlyphWriter(Utf8Source source) : utf8_source_(source) {}

bool GlyphWriter::utf8() const {
  // The bool constructor fills utf8_, so the null utf8_source_ it leaves is not called.
  if (!utf8_) utf8_ = utf8_source_();
  return *utf8_;
}

void GlyphWriter::set_size(int columns, int rows) {
  // With two columns or more, a wide character fits once it has wrapped to column 1.
  if (columns >= 2) columns_ = columns;
  if (rows >= 1) rows_ = rows;
  column_ = std::min(column_, columns_);
  row_ = std::min(row_, rows_);
}

void GlyphWriter::set_position(int column, int row) {
  column_ = std::clamp(column, 1, columns_);
  row_ = std::clamp(row, 1, rows_);
}

void GlyphWriter::line_feed() {
  if (row_ < rows_) {
    ++row_;
  } else {
    ++scrolls_;
  }
}

void GlyphWriter::glyph(std::string_view bytes, int width, std::string& out, int& cells) {
  if (column_ + width - 1 > columns_) {
    // A wide character does not fit in the last column: it starts the next row.
    out += "\r\n";
    // With 80 columns, a wide character at column 80 skips 1 cell and takes 2, so cells grows by
    // 3.
    cells += columns_ - column_ + 1;
    column_ = 1;
    line_feed();
  }
  out += bytes;
  cells += width;
  column_ += width;
  if (column_ > columns_) {
    out += "\r\n";
    column_ = 1;
    line_feed();
  }
}

bool GlyphWriter::control(char byte, std::string& out) {
  switch (byte) {
    case '\r':
      column_ = 1;
      break;
    case '\n':
      line_feed();
      break;
    case '\b':
      if (column_ > 1) --column_;
      break;
    case '\a':
      break;
    default:
      return false;
  }
  out += byte;
  return true;
}

int GlyphWriter::write(std::string_view text, std::string& out, Controls controls) {
  int cells = 0;
  std::string shown;
  std::size_t i = 0;
  while (i < text.size()) {
    const char byte = text[i];
    const auto value = static_cast<std::uint8_t>(byte);
    if (controls == Controls::act && control(byte, out)) {
      ++i;
      continue;
    }
    if (value >= 0x20 && value < 0x7f) {
      glyph(text.substr(i, 1), 1, out, cells);
      ++i;
      continue;
    }
    if (!utf8()) {
      const char look_alike = ascii_look_alike(value);
      glyph(std::string_view(&look_alike, 1), 1, out, cells);
      ++i;
      continue;
    }
    char32_t c = 0;
    const int length = system::decode_utf8(text.substr(i), c);
    if (length > 0 && is_printable(c)) {
      glyph(text.substr(i, static_cast<std::size_t>(length)), code_point_width(c), out, cells);
      i += static_cast<std::size_t>(length);
      continue;
    }
    // Only one byte is consumed here, so the rest of a rejected sequence is examined afresh.
    shown.clear();
    system::encode_utf8(code_page_437(value), shown);
    glyph(shown, 1, out, cells);
    ++i;
  }
  return cells;
}

void GlyphWriter::clear(std::string& out) {
  // Home comes first because ESC [ 2 J alone leaves the cursor where it is.
  out += "\x1b[H\x1b[2J";
  column_ = 1;
  row_ = 1;
}

void GlyphWriter::cursor_to(int column, int row, std::string& out) {
  if (column < 1 || column > columns_ || row < 1 || row > rows_) return;
  out += "\x1b[";
  // The sequence takes the row first, the reverse of this method's parameters.
  append_number(row, out);
  out += ';';
  append_number(column, out);
  out += 'H';
  column_ = column;
  row_ = row;
}

void GlyphWriter::erase_back(int cells, std::string& out) {
  // Zero must stop here: terminals take a count of 0 in a cursor move as 1.
  if (cells <= 0) return;
  if (!moves_) {
    erase_by_backspace(cells, out);
  } else if (!column_known_) {
    erase_from_unknown_column(cells, out);
  } else {
    erase_from_known_column(cells, out);
  }
}

void GlyphWriter::erase_by_backspace(int cells, std::string& out) {
  // At column 5 a request for 10 cells is cut to 4, ending at column 1.
  const auto n = static_cast<std::size_t>(std::min(cells, column_ - 1));
  out.append(n, '\b');
  out.append(n, ' ');
  out.append(n, '\b');
  column_ -= static_cast<int>(n);
}

void GlyphWriter::erase_from_unknown_column(int cells, std::string& out) {
  const auto back = [&] {
    out += "\x1b[";
    append_number(cells, out);
    out += 'D';
  };
  back();
  out.append(static_cast<std::size_t>(cells), ' ');
  back();
  column_ = std::max(1, column_ - cells);
}

void GlyphWriter::erase_from_known_column(int cells, std::string& out) {
  // With 80 columns, erasing 3 cells from column 3 gives -1, which becomes 79 with up = 1: column
  // 80 of the row above.
  int start = column_ - 1 - cells;  // 0-based column where the erased cells begin
  int up = 0;
  while (start < 0) {
    start += columns_;
    ++up;
  }
  // Column moves (CHA) rather than BS: after a blank in the last column the
  // terminal may wait to wrap, and BS from there differs between terminals.
  const auto go_to_start = [&](int rows_up) {
    if (rows_up > 0) {
      out += "\x1b[";
      append_number(rows_up, out);
      out += 'A';
    }
    out += "\x1b[";
    append_number(start + 1, out);
    out += 'G';
  };
  go_to_start(up);
  int left = cells;
  int column = start;
  int down = 0;
  while (left > 0) {
    const int n = std::min(left, columns_ - column);
    out.append(static_cast<std::size_t>(n), ' ');
    left -= n;
    if (left > 0) {
      // Never below the row the erase started from, so this never scrolls.
      out += "\r\n";
      column = 0;
      ++down;
    }
  }
  // Climbs by the line feeds just sent, not by up: blanks that end exactly in the last column send
  // none after them, leaving the cursor on that row.
  go_to_start(down);
  column_ = start + 1;
  // The row is only a guess, so up may exceed the rows counted above it.
  row_ = std::max(1, row_ - up);
}

}  // namespace quiblton::console
