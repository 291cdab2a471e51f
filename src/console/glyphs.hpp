#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/glyph_tables.hpp"

// What the program writes, turned into the bytes sent to the terminal. In the
// program's own texts only CR, LF, BS and BEL act as controls; in text from
// outside (a file name) none does. Every other byte shows as a glyph, so no
// text (a file name full of escape sequences, say) can move the cursor, clear
// the screen, set the window title or rewrite the message around it. No I/O:
// everything is appended to a string.
namespace quiblton::console {

// The size taken when the terminal does not tell it.
inline constexpr int kDefaultColumns = 80;
inline constexpr int kDefaultRows = 25;

class GlyphWriter {
 public:
  // utf8: whether the locale's character set is UTF-8. Without it only
  // printable ASCII is sent, every other byte as an ASCII look-alike.
  explicit GlyphWriter(bool utf8);

  // The same, with the answer asked of `source` only when a byte first needs
  // it: printable ASCII is sent as itself either way, and asking the locale
  // opens files at the start of every count, which most never need.
  using Utf8Source = bool (*)();
  explicit GlyphWriter(Utf8Source source);

  bool utf8() const;

  // Without cursor moves (a terminal that declares itself dumb): erase_back
  // steps back with BS, and nothing else needs a move.
  void set_moves(bool moves) { moves_ = moves; }

  // Whether the kept column is the terminal's. Not while something other
  // than the program may have written on the row and the terminal has not
  // said where its cursor is: erase_back then moves back from the cursor,
  // which is right as long as what it erases stands on one row.
  void set_column_known(bool known) { column_known_ = known; }

  // The screen size; 80x25 until set. Columns below 2 or rows below 1 are
  // ignored. The kept cursor is pulled inside the new size.
  void set_size(int columns, int rows);
  int columns() const { return columns_; }
  int rows() const { return rows_; }

  // The kept cursor, 1-based. It starts at column 1, row 1; the row is only a
  // guess until the first clear or cursor move, and nothing emitted depends on it.
  int column() const { return column_; }
  int row() const { return row_; }
  void set_position(int column, int row);

  // How often a line feed on the bottom row scrolled the screen so far.
  unsigned long scrolls() const { return scrolls_; }

  enum class Controls {
    act,    // CR, LF, BS and BEL do what they do on a terminal
    shown,  // every byte shows as a glyph, CR, LF, BS and BEL too
  };

  // Appends the bytes that show text. With Controls::act, CR: column 1. LF: one row down (at the
  // bottom row the screen scrolls and the row stays). BS: one column left, never
  // past column 1, erasing nothing. BEL: no move. A printable character takes 1
  // column, an East Asian wide one 2; a byte shown by its code page 437 glyph
  // takes 1. A glyph that ends in the last column moves the cursor to column 1 of
  // the next row at once and CR LF is sent right after it, so nothing depends on
  // the terminal's pending wrap; a wide character that does not fit in the last
  // column goes to column 1 of the next row first.
  // Returns the cells the glyphs took, counting a last column skipped before a
  // wide character: what erase_back needs to take them away again.
  int write(std::string_view text, std::string& out, Controls controls = Controls::act);

  // Every cell blank, cursor to column 1, row 1.
  void clear(std::string& out);

  // Emits nothing and keeps the cursor when the column or the row is 0 or
  // beyond the screen.
  void cursor_to(int column, int row, std::string& out);

  // Moves back `cells` cells, also across row boundaries, blanks them and leaves
  // the cursor where they began. Uses no absolute row, since that is not known
  // before the first clear; with the column not known either, moves back
  // from the cursor within its row; without moves, BS, blanks and BS again,
  // within the row.
  void erase_back(int cells, std::string& out);

 private:
  // CR, LF, BS or BEL: acts on it and returns true.
  bool control(char byte, std::string& out);
  // The three ways of erase_back: by BS, where the terminal takes no moves;
  // by relative moves, where the cursor's column is not known; and by column
  // moves from the known column.
  void erase_by_backspace(int cells, std::string& out);
  void erase_from_unknown_column(int cells, std::string& out);
  void erase_from_known_column(int cells, std::string& out);
  void glyph(std::string_view bytes, int width, std::string& out, int& cells);
  void line_feed();

  Utf8Source utf8_source_ = nullptr;
  mutable std::optional<bool> utf8_;  // asked of the source once
  bool moves_ = true;
  bool column_known_ = true;
  unsigned long scrolls_ = 0;
  int columns_ = kDefaultColumns;
  int rows_ = kDefaultRows;
  int column_ = 1;
  int row_ = 1;
};

}  // namespace quiblton::console
