#pragma once

#include <vterm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// libvterm as a terminal's screen: what the end-to-end tests read rows from
// and what the fuzz targets compare the console's own cursor with. Header
// only, so that every user links libvterm itself and nothing more.
namespace quiblton::test_support {

class TerminalScreen {
 public:
  TerminalScreen(int columns, int rows) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &TerminalScreen::on_output, this);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &TerminalScreen::on_property;
    callbacks_.bell = &TerminalScreen::on_bell;
    callbacks_.sb_pushline = &TerminalScreen::on_push_line;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;
  ~TerminalScreen() { vterm_free(vt_); }

  // Where the terminal's answers go (to a cursor position query, say).
  void answer_with(std::function<void(std::string_view)> answer) { answer_ = std::move(answer); }

  // Blank screen, cursor home, as when it was made.
  void reset() { vterm_screen_reset(screen_, 1); }

  void show(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  }

  void resize(int columns, int rows) { vterm_set_size(vt_, rows, columns); }

  int columns() const {
    int rows = 0;
    int columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    return columns;
  }

  // The cursor, 1-based.
  int column() const { return cursor().col + 1; }
  int row() const { return cursor().row + 1; }

  // The first code point of a 1-based cell; 0 for a cell never written.
  std::uint32_t cell(int column, int row) const { return cell_at(column - 1, row - 1).chars[0]; }

  // A 1-based row as UTF-8, trailing blanks trimmed.
  std::string row_text(int row) const {
    return cells_text(columns(), [&](int col) { return cell_at(col, row - 1); });
  }

  // Lines that scrolled off the top so far, oldest first, trimmed like rows.
  const std::vector<std::string>& scrolled_off() const { return scrolled_off_; }
  // The window title set, if any, and the bells rung.
  const std::string& title() const { return title_; }
  int bells() const { return bells_; }

 private:
  VTermPos cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  VTermScreenCell cell_at(int col, int row) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    return c;
  }

  static void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // Cells as text; the cell after a double-width character is skipped.
  static std::string cells_text(int count, const std::function<VTermScreenCell(int)>& cell) {
    std::string text;
    for (int col = 0; col < count;) {
      const VTermScreenCell c = cell(col);
      if (c.chars[0] == 0 || c.chars[0] == static_cast<std::uint32_t>(-1)) {
        text += ' ';
      } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
          append_utf8(text, c.chars[i]);
        }
      }
      col += c.width > 0 ? c.width : 1;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  static TerminalScreen& self(void* user) { return *static_cast<TerminalScreen*>(user); }
  static void on_output(const char* bytes, std::size_t length, void* user) {
    if (self(user).answer_) self(user).answer_(std::string_view(bytes, length));
  }
  static int on_property(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_TITLE && value->string != nullptr) self(user).title_ = value->string;
    return 1;
  }
  static int on_bell(void* user) {
    ++self(user).bells_;
    return 1;
  }
  static int on_push_line(int cols, const VTermScreenCell* cells, void* user) {
    self(user).scrolled_off_.push_back(cells_text(cols, [cells](int col) { return cells[col]; }));
    return 1;
  }

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  std::function<void(std::string_view)> answer_;
  std::vector<std::string> scrolled_off_;
  std::string title_;
  int bells_ = 0;
};

}  // namespace quiblton::test_support
